#pragma once
// A file descriptor closed when its owner goes away, and a write that goes on
// until every byte is written. Any thread.
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace kv {

struct UniqueFd {
  int fd = -1;
  UniqueFd() = default;
  explicit UniqueFd(int descriptor) : fd(descriptor) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() {
    if (fd >= 0) ::close(fd);
  }
  // Closes now; false (errno set) when the close reports an error.
  bool close() {
    const int old = fd;
    fd = -1;
    return old < 0 || ::close(old) == 0;
  }
};

// False (errno set) when a write fails or writes nothing.
inline bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace kv
