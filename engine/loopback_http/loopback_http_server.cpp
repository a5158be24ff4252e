#include "engine/loopback_http/loopback_http_server.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "engine/base/os_error.h"

namespace kv {

namespace {

using Clock = std::chrono::steady_clock;

// A connection still reading its head.
struct Pending {
  UniqueFd socket;  // non-blocking; empty once closed or handed to a connection thread
  std::string head;
  Clock::time_point deadline;
  Clock::time_point last_heard;
};

// Where a head ends: just past its blank line, or npos. `from` is where new
// bytes began.
std::size_t head_end(const std::string& head, std::size_t from) {
  const std::size_t start = from < 3 ? 0 : from - 3;
  const auto crlf = head.find("\r\n\r\n", start);
  const auto lf = head.find("\n\n", start);
  const std::size_t end = std::min(crlf == std::string::npos ? crlf : crlf + 4, lf == std::string::npos ? lf : lf + 2);
  return end;
}

// After a failed accept for want of descriptors or memory, instead of spinning.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);

}  // namespace

struct LoopbackHttpServer::Core {
  Core(UniqueFd l, UniqueFd w, HttpServerLimits lim, Handler h)
      : limits(lim), handler(std::move(h)), listener(std::move(l)), wake(std::move(w)) {}

  const HttpServerLimits limits;
  const Handler handler;
  UniqueFd listener;  // non-blocking
  UniqueFd wake;      // an eventfd the destructor writes to stop the loop
  std::thread loop_thread;

  std::mutex mutex;  // guards answering
  std::condition_variable answered;
  std::set<int> answering;  // sockets of connection threads, still open

  std::size_t answering_count() {
    std::lock_guard lock(mutex);
    return answering.size();
  }

  // --- the loop thread -----------------------------------------------------

  std::vector<Pending> pending;
  Clock::time_point accept_again{};

  void run(const std::shared_ptr<Core>& self) {
    std::vector<pollfd> polled;
    for (;;) {
      const auto now = Clock::now();
      std::erase_if(pending, [&](const Pending& p) { return p.deadline <= now; });
      auto wake_at = Clock::time_point::max();
      for (const Pending& p : pending) wake_at = std::min(wake_at, p.deadline);
      const bool accepting = now >= accept_again;
      if (!accepting) wake_at = std::min(wake_at, accept_again);

      polled.assign({{wake.get(), POLLIN, 0}, {accepting ? listener.get() : -1, POLLIN, 0}});
      for (const Pending& p : pending) polled.push_back({p.socket.get(), POLLIN, 0});
      int timeout = -1;
      if (wake_at != Clock::time_point::max())
        timeout = static_cast<int>(
            std::clamp<long long>(std::chrono::ceil<std::chrono::milliseconds>(wake_at - now).count(), 0, 60000));
      if (::poll(polled.data(), polled.size(), timeout) < 0 && errno != EINTR) return;
      if (polled[0].revents) return;  // stopping

      // Heads first, so that a connection's last bytes count before a new
      // connection chooses whom to replace.
      for (std::size_t i = 0; i < pending.size(); ++i)
        if (polled[i + 2].revents) read_head(self, pending[i]);
      drop_closed();
      if (polled[1].revents) accept_all(self);
    }
  }

  void drop_closed() {
    std::erase_if(pending, [](const Pending& p) { return !p.socket; });
  }

  // Reads what has arrived; closes the connection on its end, an error or a
  // head over the cap, and hands a complete head on.
  void read_head(const std::shared_ptr<Core>& self, Pending& p) {
    char chunk[4096];
    for (;;) {
      // One byte past the cap is enough to know the head is too long.
      const std::size_t room = limits.max_head_bytes + 1 - p.head.size();
      const ssize_t n = ::recv(p.socket.get(), chunk, std::min(sizeof chunk, room), 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (n <= 0) return p.socket.reset();
      p.last_heard = Clock::now();
      const std::size_t from = p.head.size();
      p.head.append(chunk, static_cast<std::size_t>(n));
      const std::size_t end = head_end(p.head, from);
      if (end != std::string::npos && end <= limits.max_head_bytes) return hand_on(self, p, end);
      if (p.head.size() > limits.max_head_bytes) return p.socket.reset();
    }
  }

  void hand_on(const std::shared_ptr<Core>& self, Pending& p, std::size_t end) {
    auto head = parse_http_head(std::string_view(p.head).substr(0, end), limits.max_headers);
    if (!head) {
      if (head.error() == HeadFault::Malformed)
        (void)::send(p.socket.get(), kBadRequest.data(), kBadRequest.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      return p.socket.reset();
    }
    UniqueFd socket = std::move(p.socket);
    const int fd = socket.get();
    {
      std::lock_guard lock(mutex);
      answering.insert(fd);
    }
    try {
      std::thread([self, socket = std::move(socket), head = std::move(*head)]() mutable {
        self->answer(std::move(socket), head);
      }).detach();
    } catch (const std::system_error&) {
      // No thread for it: the lambda, and with it the socket, is gone.
      finished(fd);
    }
  }

  void accept_all(const std::shared_ptr<Core>& self) {
    for (;;) {
      UniqueFd socket(::accept4(listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
      if (!socket) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) accept_again = Clock::now() + kAcceptPause;
        return;
      }
      if (pending.size() + answering_count() >= limits.max_connections && !make_room(self)) continue;
      const auto now = Clock::now();
      pending.push_back({std::move(socket), {}, now + limits.head_deadline, now});
    }
  }

  // Closes the head that has been quiet the longest, after reading what the
  // heads have sent meanwhile. False when every place is being answered (the
  // new connection is then closed).
  bool make_room(const std::shared_ptr<Core>& self) {
    for (Pending& p : pending) read_head(self, p);
    drop_closed();
    if (pending.size() + answering_count() < limits.max_connections) return true;
    if (pending.empty()) return false;
    pending.erase(std::ranges::min_element(pending, {}, &Pending::last_heard));
    return true;
  }

  // --- connection threads ----------------------------------------------------

  void answer(UniqueFd socket, const HttpHead& head) {
    const int fd = socket.get();
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(limits.send_timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((limits.send_timeout.count() % 1000) * 1000);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    try {
      handler(fd, head);
    } catch (...) {
      // The answer ends where it stopped; the connection closes.
    }
    // The place frees before the client sees the end of the answer, so a
    // client that read it to the end finds its place free again. Out of the
    // set before the close: the destructor never shuts a reused number.
    finished(fd);
    ::shutdown(fd, SHUT_WR);
  }

  void finished(int fd) {
    {
      std::lock_guard lock(mutex);
      answering.erase(fd);
    }
    answered.notify_all();
  }

  static constexpr std::string_view kBadRequest =
      "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
};

std::expected<std::unique_ptr<LoopbackHttpServer>, std::string> LoopbackHttpServer::start(UniqueFd listener,
                                                                                          HttpServerLimits limits,
                                                                                          Handler handler) {
  const int flags = ::fcntl(listener.get(), F_GETFL);
  if (flags < 0 || ::fcntl(listener.get(), F_SETFL, flags | O_NONBLOCK) != 0)
    return std::unexpected(os_error_text(errno));
  UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake) return std::unexpected(os_error_text(errno));
  auto core = std::make_shared<Core>(std::move(listener), std::move(wake), limits, std::move(handler));
  try {
    core->loop_thread = std::thread([core] { core->run(core); });
  } catch (const std::system_error& e) {
    return std::unexpected(std::string(e.what()));
  }
  return std::unique_ptr<LoopbackHttpServer>(new LoopbackHttpServer(std::move(core)));
}

LoopbackHttpServer::LoopbackHttpServer(std::shared_ptr<Core> core) : core_(std::move(core)) {}

LoopbackHttpServer::~LoopbackHttpServer() {
  const std::uint64_t one = 1;
  (void)::write(core_->wake.get(), &one, sizeof one);
  if (core_->loop_thread.joinable()) core_->loop_thread.join();
  core_->pending.clear();
  core_->listener.reset();
  std::unique_lock lock(core_->mutex);
  for (int fd : core_->answering) ::shutdown(fd, SHUT_RDWR);
  core_->answered.wait(lock, [this] { return core_->answering.empty(); });
}

}  // namespace kv
