#pragma once
// The one owned file descriptor of the program, and the one write that goes on
// until every byte is written. Any thread; one UniqueFd belongs to one owner.
#include <string_view>
#include <utility>

namespace kv {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int descriptor) : fd_(descriptor) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  explicit operator bool() const { return valid(); }
  // Hands the descriptor over; this object then owns nothing.
  int release() { return std::exchange(fd_, -1); }
  // Closes the descriptor held (errors ignored) and takes another one.
  void reset(int descriptor = -1);
  // Closes now; false (errno set) when the close reports an error.
  bool close();

 private:
  int fd_ = -1;
};

// Writes every byte, going on after short writes and EINTR. On a socket no
// SIGPIPE is raised for a vanished peer (EPIPE instead). False (errno set)
// when a write fails or writes nothing.
bool write_all(int fd, std::string_view bytes);

}  // namespace kv
