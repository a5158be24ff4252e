/*
 * Reads whole files through a self-closing descriptor and ties temporary files and folders to
 * guards whose destructors delete them.
 */
#include "engine/base/files.h"

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/base/os_error.h"
#include "engine/base/temp_name.h"
#include "engine/base/unique_fd.h"

namespace kv {

std::expected<std::string, int> read_file(const std::filesystem::path& file, ReadFileOptions options) {
  // O_NONBLOCK: opening a FIFO with no writer would otherwise wait for ever.
  const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (options.follow_links ? 0 : O_NOFOLLOW);
  const UniqueFd in(::open(file.c_str(), flags));
  if (!in) return std::unexpected(errno);
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return std::unexpected(errno);
  // The type comes from the open descriptor, not the path, so the entry cannot be swapped between
  // check and read. A folder gives EISDIR, any other non-regular entry EINVAL.
  if (!S_ISREG(st.st_mode)) return std::unexpected(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(in.get(), buffer, sizeof buffer);
    // A signal that interrupts the read before any byte arrives is no failure, so the read is
    // repeated.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(errno);
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

bool path_has_entry(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

RemoveFileOnExit::~RemoveFileOnExit() {
  std::error_code ignored;
  std::filesystem::remove(file_, ignored);
}

std::expected<TempFolder, std::string> TempFolder::create(const std::filesystem::path& parent, std::string_view role) {
  auto made = make_temp_folder(parent, role);
  if (!made) return std::unexpected(made.error());
  return TempFolder(std::move(*made));
}

TempFolder::~TempFolder() {
  // The move constructor empties the path of the guard it takes from, so only the last holder
  // removes the folder.
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace kv
