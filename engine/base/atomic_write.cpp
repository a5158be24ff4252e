/*
 * Fills a temporary file and renames it over the target only after mode, content, flush and close
 * have succeeded; a guard unlinks it on an early return.
 */
#include "engine/base/atomic_write.h"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/base/os_error.h"
#include "engine/base/temp_name.h"
#include "engine/base/unique_fd.h"

namespace kv {

namespace {

// Removes the temporary file unless it was renamed into place.
struct RemoveUnlessKept {
  std::string path;
  bool keep = false;
  ~RemoveUnlessKept() {
    if (!keep) ::unlink(path.c_str());
  }
};

void sync_folder(const std::filesystem::path& folder) {
  // A bare name such as "a.txt" has an empty parent path, so the current folder is opened instead.
  const UniqueFd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) ::fsync(dir.get());  // best effort: some file systems refuse fsync on folders
}

}  // namespace

std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                                       mode_t mode) {
  if (path.filename().empty()) return std::unexpected(os_error_text(EISDIR));
  const std::filesystem::path folder = path.parent_path();
  auto temp = make_temp_file(folder, "save", "." + path.filename().string());
  if (!temp) return std::unexpected(temp.error());
  RemoveUnlessKept guard{temp->path.native()};
  // The error text is built before the guard's unlink runs, which may change errno.
  if (::fchmod(temp->fd.get(), mode) != 0) return std::unexpected(os_error_text(errno));
  if (!write_all(temp->fd.get(), bytes)) return std::unexpected(os_error_text(errno));
  // Flushed before the rename, or a crash could leave the new name on missing content.
  if (::fsync(temp->fd.get()) != 0) return std::unexpected(os_error_text(errno));
  // A write error reported only at close still stops the rename.
  if (!temp->fd.close()) return std::unexpected(os_error_text(errno));
  if (::rename(temp->path.c_str(), path.c_str()) != 0) return std::unexpected(os_error_text(errno));
  guard.keep = true;
  sync_folder(folder);
  return {};
}

}  // namespace kv
