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

// A connection whose request is still being read.
struct Pending {
  UniqueFd socket;             // non-blocking; empty once closed or handed to a connection thread
  std::string bytes;           // what has arrived: the head, then the body
  std::size_t line_start = 0;  // where the head's current line begins
  std::size_t head_size = 0;   // 0 until the head is complete
  HttpHead head;               // once it is complete
  Clock::time_point deadline;
  Clock::time_point last_heard;
};

// After a failed accept for want of descriptors or memory, instead of spinning.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);

}  // namespace

struct LoopbackHttpServer::Core {
  Core(UniqueFd l, UniqueFd w, HttpServerLimits lim, Handler h, MalformedHead m)
      : limits(lim), handler(std::move(h)), malformed(m), listener(std::move(l)), wake(std::move(w)) {}

  const HttpServerLimits limits;
  const Handler handler;
  const MalformedHead malformed;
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

      // Requests first, so that a connection's last bytes count before a new
      // connection chooses whom to replace.
      for (std::size_t i = 0; i < pending.size(); ++i)
        if (polled[i + 2].revents) read_request(self, pending[i]);
      drop_closed();
      if (polled[1].revents) accept_all(self);
    }
  }

  void drop_closed() {
    std::erase_if(pending, [](const Pending& p) { return !p.socket; });
  }

  // Reads what has arrived; closes the connection on its end, an error or a
  // request over a cap, and hands a complete request on.
  void read_request(const std::shared_ptr<Core>& self, Pending& p) {
    char chunk[16384];
    for (;;) {
      // While the head is read, one byte past its cap is enough to know it is
      // too long; after it, no byte past the body is read.
      const std::size_t want = p.head_size == 0 ? limits.max_head_bytes + 1 - p.bytes.size()
                                                : p.head_size + p.head.content_length - p.bytes.size();
      const ssize_t n = ::recv(p.socket.get(), chunk, std::min(sizeof chunk, want), 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (n <= 0) return p.socket.reset();
      p.last_heard = Clock::now();
      const std::size_t from = p.bytes.size();
      p.bytes.append(chunk, static_cast<std::size_t>(n));
      if (p.head_size == 0 && !take_head(p, from)) return;
      if (p.head_size != 0 && p.bytes.size() >= p.head_size + p.head.content_length) return hand_on(self, p);
    }
  }

  // Looks at the head's lines that arrived from `from` on: closes the
  // connection when one is too long or the head breaks a limit, and parses
  // the head once its blank line is there. False when the connection closed.
  bool take_head(Pending& p, std::size_t from) {
    for (auto feed = p.bytes.find('\n', from); feed != std::string::npos; feed = p.bytes.find('\n', feed + 1)) {
      const std::size_t length = feed + 1 - p.line_start;
      if (length > limits.max_line_bytes) return close(p);
      const bool blank = length == 1 || (length == 2 && p.bytes[p.line_start] == '\r');
      p.line_start = feed + 1;
      if (blank) return parse_head(p, feed + 1);
    }
    if (p.bytes.size() - p.line_start > limits.max_line_bytes || p.bytes.size() > limits.max_head_bytes)
      return close(p);
    return true;
  }

  bool parse_head(Pending& p, std::size_t end) {
    if (end > limits.max_head_bytes) return close(p);
    auto head = parse_http_head(std::string_view(p.bytes).substr(0, end), limits.max_headers);
    if (!head) {
      if (head.error() == HeadFault::Malformed && malformed == MalformedHead::Answer400)
        (void)::send(p.socket.get(), kHttpBadRequest.data(), kHttpBadRequest.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      return close(p);
    }
    if (head->content_length > limits.max_body_bytes) return close(p);
    p.head = std::move(*head);
    p.head_size = end;
    // Bytes past the body (a second request) are never looked at.
    if (p.bytes.size() > end + p.head.content_length) p.bytes.resize(end + p.head.content_length);
    return true;
  }

  static bool close(Pending& p) {
    p.socket.reset();
    return false;
  }

  void hand_on(const std::shared_ptr<Core>& self, Pending& p) {
    UniqueFd socket = std::move(p.socket);
    const int fd = socket.get();
    std::string body = std::move(p.bytes);
    body.erase(0, p.head_size);
    {
      std::lock_guard lock(mutex);
      answering.insert(fd);
    }
    try {
      std::thread([self, socket = std::move(socket), head = std::move(p.head), body = std::move(body)]() mutable {
        self->answer(std::move(socket), head, body);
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
      Pending& p = pending.emplace_back();
      p.socket = std::move(socket);
      p.deadline = now + limits.request_deadline;
      p.last_heard = now;
    }
  }

  // Closes the unfinished request that has been quiet the longest, after
  // reading what the requests have sent meanwhile. False when every place is being answered (the
  // new connection is then closed).
  bool make_room(const std::shared_ptr<Core>& self) {
    for (Pending& p : pending) read_request(self, p);
    drop_closed();
    if (pending.size() + answering_count() < limits.max_connections) return true;
    if (pending.empty()) return false;
    pending.erase(std::ranges::min_element(pending, {}, &Pending::last_heard));
    return true;
  }

  // --- connection threads ----------------------------------------------------

  void answer(UniqueFd socket, const HttpHead& head, std::string_view body) {
    const int fd = socket.get();
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(limits.send_timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((limits.send_timeout.count() % 1000) * 1000);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    try {
      handler(fd, head, body);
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
};

std::expected<std::unique_ptr<LoopbackHttpServer>, std::string> LoopbackHttpServer::start(UniqueFd listener,
                                                                                          HttpServerLimits limits,
                                                                                          Handler handler,
                                                                                          MalformedHead malformed) {
  const int flags = ::fcntl(listener.get(), F_GETFL);
  if (flags < 0 || ::fcntl(listener.get(), F_SETFL, flags | O_NONBLOCK) != 0)
    return std::unexpected(os_error_text(errno));
  UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake) return std::unexpected(os_error_text(errno));
  auto core = std::make_shared<Core>(std::move(listener), std::move(wake), limits, std::move(handler), malformed);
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
