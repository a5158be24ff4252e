#pragma once
// Copying a file into place so that the destination only ever holds the old
// file or the whole new one: the bytes go to a new hidden file in the
// destination's folder (same file system; ".kestravo-copy-{pid}-XXXXXX",
// temp_name.h), are flushed to disk, and only then renamed over the
// destination. A copy that fails part-way (a full disk, a drive that went
// away) leaves the destination as it was and no half file. Any thread;
// blocks for as long as the copy takes.
#include <expected>
#include <filesystem>
#include <string>

namespace kv {

class StagedCopy {
 public:
  // Copies `from` into a new file in `folder`. The error is the operating
  // system's text; nothing is left behind then.
  static std::expected<StagedCopy, std::string> create(const std::filesystem::path& from,
                                                       const std::filesystem::path& folder);

  StagedCopy(StagedCopy&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  StagedCopy& operator=(StagedCopy&&) = delete;
  StagedCopy(const StagedCopy&) = delete;
  StagedCopy& operator=(const StagedCopy&) = delete;
  ~StagedCopy();  // removes the copy unless it was put in place

  const std::filesystem::path& path() const { return path_; }

  // Renames the copy over `to` (in the same folder), replacing what is there.
  std::expected<void, std::string> put_in_place(const std::filesystem::path& to);

 private:
  explicit StagedCopy(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

// from -> to through a StagedCopy in to's folder.
std::expected<void, std::string> copy_file_staged(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace kv
