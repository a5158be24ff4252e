#pragma once
// The one HTTP/1.1 server of the program, on a loopback listener, built so
// that a local program with no right to it can neither starve nor bloat it.
// The asset route, the assistant connector and the sign-in wait run on it.
//
// One thread reads every request under a budget: a deadline for the whole
// request from the accept on, caps on the head's bytes, on each of its lines
// and on its header lines, and a cap on the body (Content-Length) the route
// takes. A request that breaks one is closed without an answer; a malformed
// head gets 400 or nothing, as the route chooses. Only a complete request
// reaches the handler, on a thread of its own, so connections that trickle or
// say nothing hold no thread. At most max_connections connections are open at
// once: a new one takes the place of the unfinished request that has been
// quiet the longest, and is closed at once when every place is being
// answered. Every answer ends its connection (no keep-alive).
//
// Threads: start() and the destructor from one owning thread; the handler
// runs on connection threads, several at once.
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "engine/base/unique_fd.h"
#include "engine/loopback_http/http_head.h"

namespace kv {

struct HttpServerLimits {
  // From the accept to the request's last byte. A time-out per read alone
  // would let a line every few seconds hold the place for ever.
  std::chrono::milliseconds request_deadline{10000};
  // The request line and the header lines, line ends included.
  std::size_t max_head_bytes = 16384;
  // One request or header line, its line end included.
  std::size_t max_line_bytes = 16384;
  std::size_t max_headers = 100;
  // The body a request may announce; 0: the route takes none.
  std::size_t max_body_bytes = 0;
  // Open connections: requests being read and answers being sent.
  std::size_t max_connections = 64;
  // One send of the answer: a client that stopped reading cannot hold its
  // thread for longer.
  std::chrono::milliseconds send_timeout{10000};
};

// What a head that does not parse gets.
enum class MalformedHead { Answer400, Close };

// The 400 answer, byte for byte: the server's to a malformed head, and a
// route's to a request it cannot use.
inline constexpr std::string_view kHttpBadRequest =
    "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

class LoopbackHttpServer {
 public:
  // Writes the whole answer to `socket` (blocking, each send limited by
  // send_timeout; write_all raises no SIGPIPE), or nothing to close without
  // an answer. The server closes the connection afterwards. `body` holds
  // exactly the head's content_length bytes.
  using Handler = std::function<void(int socket, const HttpHead& head, std::string_view body)>;

  // Serves `listener` (bound and listening) until destroyed. The error: the
  // system's text.
  static std::expected<std::unique_ptr<LoopbackHttpServer>, std::string> start(
      UniqueFd listener, HttpServerLimits limits, Handler handler, MalformedHead malformed = MalformedHead::Answer400);
  // Stops accepting, closes the requests being read, cuts the answers being
  // sent and waits for their handlers to return. The listener is closed.
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  struct Core;

 private:
  explicit LoopbackHttpServer(std::shared_ptr<Core> core);
  std::shared_ptr<Core> core_;
};

}  // namespace kv
