#include "engine/base/atomic_write.h"

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "engine/base/leftovers.h"
#include "engine/base/os_error.h"
#include "engine/base/unique_fd.h"

namespace kv {

namespace {

// Closes and removes the temporary file unless it was renamed.
struct TempFile {
  std::string path;
  UniqueFd fd;
  bool keep = false;
  ~TempFile() {
    fd.reset();
    if (!keep && !path.empty()) ::unlink(path.c_str());
  }
};

void sync_folder(const std::filesystem::path& folder) {
  const UniqueFd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) ::fsync(dir.get());  // best effort: some file systems refuse fsync on folders
}

}  // namespace

std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                                       mode_t mode) {
  if (path.filename().empty()) return std::unexpected(os_error_text(EISDIR));
  std::filesystem::path folder = path.parent_path();
  TempFile temp;
  temp.path = (folder / fmt::format(".{}.tmp-{}-XXXXXX", path.filename().string(), ::getpid())).string();
  temp.fd.reset(::mkostemp(temp.path.data(), O_CLOEXEC));
  if (!temp.fd) {
    int err = errno;
    temp.path.clear();
    return std::unexpected(os_error_text(err));
  }
  if (::fchmod(temp.fd.get(), mode) != 0) return std::unexpected(os_error_text(errno));
  if (!write_all(temp.fd.get(), bytes)) return std::unexpected(os_error_text(errno));
  if (::fsync(temp.fd.get()) != 0) return std::unexpected(os_error_text(errno));
  if (!temp.fd.close()) return std::unexpected(os_error_text(errno));
  if (::rename(temp.path.c_str(), path.c_str()) != 0) return std::unexpected(os_error_text(errno));
  temp.keep = true;
  sync_folder(folder);
  return {};
}

std::optional<pid_t> atomic_temp_owner(std::string_view name) {
  constexpr std::string_view marker = ".tmp-";
  const auto at = name.rfind(marker);
  if (!name.starts_with('.') || at == std::string_view::npos || at < 2) return std::nullopt;
  return pid_then_random_six(name.substr(at + marker.size()));
}

}  // namespace kv
