/*
 * Copies a regular file to a temporary file next to its destination, then renames it into place.
 * create checks the source, fills and flushes the copy and returns an object that owns the new
 * path; put_in_place renames that path and gives up ownership. An empty path_ means there is
 * nothing to remove, which the destructor relies on. After a failed rename path_ stays set, so the
 * copy is still deleted.
 */
#include "engine/base/staged_copy.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/base/os_error.h"
#include "engine/base/temp_name.h"
#include "engine/base/unique_fd.h"

namespace fs = std::filesystem;

namespace kv {

namespace {

// Writes every byte of `in` to `out`, then flushes `out` to disk.
std::expected<void, std::string> copy_and_flush(int in, int out) {
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(in, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(os_error_text(errno));
    if (got == 0) break;
    // write may take fewer bytes than asked: if got is 65536 and the first put 40000, the next
    // pass writes the remaining 25536.
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::write(out, buffer + done, static_cast<std::size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) return std::unexpected(os_error_text(errno));
      done += put;
    }
  }
  if (::fsync(out) != 0) return std::unexpected(os_error_text(errno));
  return {};
}

}  // namespace

std::expected<StagedCopy, std::string> StagedCopy::create(const fs::path& from, const fs::path& folder) {
  // O_NONBLOCK keeps the open of a FIFO without a writer from hanging before the S_ISREG check can
  // refuse it.
  const UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!in) return std::unexpected(os_error_text(errno));
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return std::unexpected(os_error_text(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(os_error_text(S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
  auto out = make_temp_file(folder, "copy");
  if (!out) return std::unexpected(out.error());
  StagedCopy copy{out->path};  // removed again on any failure below
  ::fchmod(out->fd.get(), 0644);
  if (auto copied = copy_and_flush(in.get(), out->fd.get()); !copied) return std::unexpected(copied.error());
  // Moved into the result, which empties the local path_; otherwise the local's destructor would
  // unlink the finished copy.
  return copy;
}

StagedCopy::~StagedCopy() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

std::expected<void, std::string> StagedCopy::put_in_place(const fs::path& to) {
  if (::rename(path_.c_str(), to.c_str()) != 0) return std::unexpected(os_error_text(errno));
  path_.clear();
  // The rename itself reaches the disk with the folder.
  const UniqueFd folder(
      ::open(to.parent_path().empty() ? "." : to.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder) ::fsync(folder.get());
  return {};
}

std::expected<void, std::string> copy_file_staged(const fs::path& from, const fs::path& to) {
  auto copy = StagedCopy::create(from, to.parent_path().empty() ? fs::path(".") : to.parent_path());
  if (!copy) return std::unexpected(copy.error());
  return copy->put_in_place(to);
}

}  // namespace kv
