#pragma once
// "preview.jpg", the preview still's file beside the segment it shows. A
// still is written under a temporary name in the same folder and renamed into
// place once whole, so two stills made at once never tear it.
//
// Threads: any; one PreviewFile belongs to one thread.
#include <filesystem>
#include <optional>
#include <string>

namespace kv {

class PreviewFile {
 public:
  // A new temporary file beside the segment; nothing when it cannot be made.
  static std::optional<PreviewFile> beside(const std::filesystem::path& segment);

  PreviewFile(PreviewFile&& other) noexcept;
  PreviewFile& operator=(PreviewFile&&) = delete;
  PreviewFile(const PreviewFile&) = delete;
  PreviewFile& operator=(const PreviewFile&) = delete;
  // Removes the temporary file when keep() did not rename it.
  ~PreviewFile();

  // Where the still is to be written.
  const std::filesystem::path& temp() const { return temp_; }

  // Whether a still was written: the temporary file is not empty.
  bool written() const;

  // Once the still's run has ended: its bytes, with the file renamed to
  // "preview.jpg" (replacing the one before); nothing, and the temporary file
  // removed, when it is missing or empty.
  std::optional<std::string> keep();

 private:
  explicit PreviewFile(std::filesystem::path temp) : temp_(std::move(temp)) {}
  std::filesystem::path temp_;
};

// A still of its own for the segment (make_thumbnail), kept by the rule of
// keep(): its bytes, or nothing when any step fails. Blocks until ffmpeg has
// ended.
std::optional<std::string> make_preview_still(const std::filesystem::path& segment);

}  // namespace kv
