/*
 * Replaces a file in one step: the bytes go to a temporary file beside it, are synced, and a
 * rename puts them under the final name. Until that rename an early return leaves the old file as
 * it was, and TempFile cleans up.
 */
#include "engine/fs/atomic_write.h"

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv {

std::string os_error_text(int error_number) { return std::generic_category().message(error_number); }

namespace {

// Closes and removes the temporary file unless it was renamed.
struct TempFile {
  std::string path;
  int fd = -1;
  bool keep = false;
  ~TempFile() {
    if (fd >= 0) ::close(fd);
    if (!keep && !path.empty()) ::unlink(path.c_str());
  }
};

void sync_folder(const std::filesystem::path& folder) {
  int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  ::fsync(dir);  // best effort: some file systems refuse fsync on folders
  ::close(dir);
}

}  // namespace

std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                                       mode_t mode) {
  // An empty path or one ending in a slash names no file.
  if (path.filename().empty()) return std::unexpected(os_error_text(EISDIR));
  std::filesystem::path folder = path.parent_path();
  TempFile temp;
  // In the target's own folder, because rename cannot cross file systems. mkostemp overwrites the
  // X's in place, so the path then holds the real name.
  temp.path = (folder / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
  temp.fd = ::mkostemp(temp.path.data(), O_CLOEXEC);
  if (temp.fd < 0) {
    int err = errno;
    // Nothing was created, so the destructor must have nothing to unlink.
    temp.path.clear();
    return std::unexpected(os_error_text(err));
  }
  // mkostemp creates the file with mode 0600; fchmod sets the mode without the umask.
  if (::fchmod(temp.fd, mode) != 0) return std::unexpected(os_error_text(errno));
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(temp.fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error_text(errno));
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  // Before the rename, or a crash could leave the final name on incomplete data.
  if (::fsync(temp.fd) != 0) return std::unexpected(os_error_text(errno));
  int fd = temp.fd;
  // Cleared first, so the destructor cannot close the same number twice.
  temp.fd = -1;
  if (::close(fd) != 0) return std::unexpected(os_error_text(errno));
  if (::rename(temp.path.c_str(), path.c_str()) != 0) return std::unexpected(os_error_text(errno));
  temp.keep = true;
  sync_folder(folder);
  return {};
}

}  // namespace kv
