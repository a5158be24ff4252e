/*
 * Plays a scripted TCP server on loopback from one thread of its own. The test queues steps;
 * serve() accepts a connection, and handle() reads its request, records it, takes the next step
 * and carries it out before the next accept. The script, the recorded requests, the hook and the
 * stop flag are shared between the test's threads and the serving thread under one mutex.
 */
#include "fakes/scripted_connector.h"

#include <cerrno>
#include <charconv>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include "support/raw_socket.h"

namespace kv::test {

ScriptedConnector::ScriptedConnector() {
  listener_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // The port stays zero from the initialiser, so the system picks a free one; getsockname() below
  // reads it back.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  ::listen(listener_.get(), 64);
  ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { serve(); });
}

ScriptedConnector::~ScriptedConnector() {
  stop();
  if (thread_.joinable()) thread_.join();
}

void ScriptedConnector::answer(std::string raw) {
  std::lock_guard lock(mutex_);
  script_.push_back({Step::Kind::Answer, std::move(raw)});
}

void ScriptedConnector::close_without_answer() {
  std::lock_guard lock(mutex_);
  script_.push_back({Step::Kind::Close, {}});
}

void ScriptedConnector::reset() {
  std::lock_guard lock(mutex_);
  script_.push_back({Step::Kind::Reset, {}});
}

std::vector<std::string> ScriptedConnector::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void ScriptedConnector::on_request(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  hook_ = std::move(hook);
}

void ScriptedConnector::stop() {
  std::lock_guard lock(mutex_);
  if (stopped_) return;
  stopped_ = true;
  ::shutdown(listener_.get(), SHUT_RDWR);
}

void ScriptedConnector::serve() {
  for (;;) {
    // A shutdown of the listener by stop() makes this accept return. The listener is closed here,
    // on the thread that uses it, so its descriptor cannot be reused while accept still waits on
    // it.
    UniqueFd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    {
      std::lock_guard lock(mutex_);
      if (stopped_) {
        listener_.reset();
        return;
      }
    }
    if (connection) handle(std::move(connection));
  }
}

void ScriptedConnector::handle(UniqueFd connection) {
  // The head, then as many body bytes as it announces.
  std::string request;
  char chunk[4096];
  std::size_t body_length = 0;
  std::size_t head_end = std::string::npos;
  while (head_end == std::string::npos || request.size() < head_end + 4 + body_length) {
    const ssize_t n = ::recv(connection.get(), chunk, sizeof chunk, 0);
    if (n <= 0) break;
    request.append(chunk, static_cast<std::size_t>(n));
    // Runs once, when the blank line first appears. The match must lie before head_end, so the
    // same text in a body is not taken; without the header the length stays 0.
    if (head_end == std::string::npos && (head_end = request.find("\r\n\r\n")) != std::string::npos) {
      const auto at = request.find("Content-Length: ");
      if (at != std::string::npos && at < head_end)
        std::from_chars(request.data() + at + 16, request.data() + head_end, body_length);
    }
  }
  if (request.empty()) return;  // a probe
  // An empty script leaves this step in place: close without answer.
  Step step{Step::Kind::Close, {}};
  std::function<void()> hook;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    if (!script_.empty()) {
      step = std::move(script_.front());
      script_.pop_front();
    }
    hook = hook_;
  }
  // Called with the mutex released, so the hook may itself call answer() or stop().
  if (hook) hook();
  switch (step.kind) {
    case Step::Kind::Answer:
      send_bytes(connection.get(), step.raw);
      break;
    case Step::Kind::Close:
      break;
    case Step::Kind::Reset: {
      // Linger on with a zero timeout makes the close send a reset.
      const linger reset{1, 0};
      ::setsockopt(connection.get(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
      break;
    }
  }
}

std::string connector_answer_bytes(std::string_view status, std::string_view body) {
  return fmt::format("HTTP/1.1 {}\r\nContent-Type: application/json\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
                     status, body.size(), body);
}

}  // namespace kv::test
