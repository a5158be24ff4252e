#pragma once
// Small file helpers every layer uses. Any thread.
#include <expected>
#include <filesystem>
#include <string>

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

}  // namespace kv
