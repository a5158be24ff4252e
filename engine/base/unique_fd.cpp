#include "engine/base/unique_fd.h"

#include <cerrno>

#include <sys/socket.h>
#include <unistd.h>

namespace kv {

void UniqueFd::reset(int descriptor) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = descriptor;
}

bool UniqueFd::close() {
  const int old = release();
  return old < 0 || ::close(old) == 0;
}

bool write_all(int fd, std::string_view bytes) {
  // send() refuses what is not a socket; from then on plain write() is used.
  bool socket = true;
  while (!bytes.empty()) {
    ssize_t n = socket ? ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) : ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && socket && errno == ENOTSOCK) {
      socket = false;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace kv
