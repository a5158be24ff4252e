/*
 * Gives a test blocking-style control over a chat connection, with a time limit on each wait. The
 * server only listens and hands out connections; each connection owns its descriptor and piles up
 * all it has read in received_. Both read_until and peer_closed add to that text, so bytes that
 * arrive during one call are still there for the next.
 */
#include "fakes/fake_irc_server.h"

#include <cerrno>
#include <stdexcept>
#include <utility>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kv::test {

namespace {

// Gives 0 when the time is up and a negative value on an error; a signal only restarts the wait. A
// negative fd, as after close(), is ignored by poll, so the call just runs out its time.
int poll_for(int fd, short events, std::chrono::milliseconds timeout) {
  pollfd p{fd, events, 0};
  int rc;
  do {
    rc = ::poll(&p, 1, static_cast<int>(timeout.count()));
  } while (rc < 0 && errno == EINTR);
  return rc;
}

// A loopback listening socket on a port the system picks.
int listen_loopback(std::uint16_t& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0) {
    ::close(fd);
    throw std::runtime_error("bind/listen failed");
  }
  // Port 0 above let the system choose; getsockname tells which port it was.
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

}  // namespace

// The source is left with -1, so its destructor does not close the descriptor that now belongs
// here.
FakeIrcConnection::FakeIrcConnection(FakeIrcConnection&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), received_(std::move(other.received_)) {}

FakeIrcConnection::~FakeIrcConnection() { close(); }

void FakeIrcConnection::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// One deadline covers all the reads. The search runs over the whole text, so a needle split
// between two reads is found, and one that came earlier returns at once. On a timeout or a closed
// peer the caller still gets the text and must check it for the needle.
std::string FakeIrcConnection::read_until(std::string_view needle, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (received_.find(needle) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || poll_for(fd_, POLLIN, left) <= 0) break;
    char buf[4096];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) break;
    received_.append(buf, static_cast<std::size_t>(n));
  }
  return received_;
}

void FakeIrcConnection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that would
    // end the test process. A short write goes round again with the rest.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

bool FakeIrcConnection::peer_closed(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || poll_for(fd_, POLLIN, left) <= 0) return false;
    char buf[4096];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    // Zero is an orderly end; an error such as a reset counts as closed too.
    if (n <= 0) return true;
    received_.append(buf, static_cast<std::size_t>(n));
  }
}

FakeIrcServer::FakeIrcServer() { fd_ = listen_loopback(port_); }

FakeIrcServer::~FakeIrcServer() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<FakeIrcConnection> FakeIrcServer::accept(std::chrono::milliseconds timeout) {
  // Polling first means a client that does not connect costs the timeout, not a hang.
  if (poll_for(fd_, POLLIN, timeout) <= 0) return std::nullopt;
  int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (client < 0) return std::nullopt;
  return FakeIrcConnection(client);
}

std::uint16_t closed_loopback_port() {
  std::uint16_t port = 0;
  // Binding finds a port that was free; closing the listener leaves nobody to answer on it.
  int fd = listen_loopback(port);
  ::close(fd);
  return port;
}

}  // namespace kv::test
