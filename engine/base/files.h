#pragma once
// Small file helpers every layer uses. Any thread.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace kv {

struct ReadFileOptions {
  bool follow_links = true;  // false: a link in the last component is refused (ELOOP)
};

// The whole file's bytes. The file is opened without blocking and must be a
// regular file: a FIFO, a device or a folder is refused (EINVAL) instead of
// hanging the reader. The error is the errno value (ENOENT when it does not
// exist); os_error_text turns it into text.
std::expected<std::string, int> read_file(const std::filesystem::path& file, ReadFileOptions options = {});

// Whether the file system reports an entry of any kind at the path (a
// dangling link counts).
bool path_has_entry(const std::filesystem::path& path);

// Removes a file when it goes out of scope, whatever happened on the way.
class RemoveFileOnExit {
 public:
  explicit RemoveFileOnExit(std::filesystem::path file) : file_(std::move(file)) {}
  RemoveFileOnExit(const RemoveFileOnExit&) = delete;
  RemoveFileOnExit& operator=(const RemoveFileOnExit&) = delete;
  ~RemoveFileOnExit();

 private:
  std::filesystem::path file_;
};

// A fresh private work folder in `parent` (mode 0700), named by the one
// temporary form with its role (".kestravo-{role}-{pid}-XXXXXX",
// temp_name.h), so that nothing planted under a guessable name is ever
// written through, two jobs never share one and a killed run's folder is
// swept at the next start. The folder and everything in it are removed when
// the guard goes away (a failed removal is ignored).
class TempFolder {
 public:
  // The error is the operating system's text.
  static std::expected<TempFolder, std::string> create(const std::filesystem::path& parent, std::string_view role);
  TempFolder(TempFolder&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  TempFolder& operator=(TempFolder&&) = delete;
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder();
  const std::filesystem::path& path() const { return path_; }

 private:
  explicit TempFolder(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

}  // namespace kv
