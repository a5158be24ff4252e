#pragma once
// A small HTTP/1.1 server on a loopback listener that a local program with no
// right to it can neither starve nor bloat. One thread reads every request
// head under a budget: a deadline for the whole head from the accept on, a
// cap on its bytes and on its header lines; a head that breaks one is closed
// without an answer. Only a complete head reaches the handler, on a thread of
// its own, so connections that trickle or say nothing hold no thread. At most
// max_connections connections are open at once: a new one takes the place of
// the connection still reading its head that has been quiet the longest, and
// is closed at once when every place is being answered. Every answer ends its
// connection (no keep-alive).
//
// Threads: start() and the destructor from one owning thread; the handler
// runs on connection threads, several at once.
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "engine/base/unique_fd.h"
#include "engine/loopback_http/http_head.h"

namespace kv {

struct HttpServerLimits {
  // From the accept to the blank line that ends the head. A time-out per
  // read alone would let a line every few seconds hold the place for ever.
  std::chrono::milliseconds head_deadline{10000};
  // The request line and the header lines, line ends included.
  std::size_t max_head_bytes = 16384;
  std::size_t max_headers = 100;
  // Open connections: heads being read and answers being sent.
  std::size_t max_connections = 64;
  // One send of the answer: a client that stopped reading cannot hold its
  // thread for longer.
  std::chrono::milliseconds send_timeout{10000};
};

class LoopbackHttpServer {
 public:
  // Writes the whole answer to `socket` (blocking, each send limited by
  // send_timeout; write_all raises no SIGPIPE). The server closes the
  // connection afterwards.
  using Handler = std::function<void(int socket, const HttpHead& head)>;

  // Serves `listener` (bound and listening) until destroyed. A malformed head
  // gets 400 from the server itself. The error: the system's text.
  static std::expected<std::unique_ptr<LoopbackHttpServer>, std::string> start(UniqueFd listener,
                                                                               HttpServerLimits limits,
                                                                               Handler handler);
  // Stops accepting, closes the heads being read, cuts the answers being
  // sent and waits for their threads.
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  struct Core;

 private:
  explicit LoopbackHttpServer(std::shared_ptr<Core> core);
  std::shared_ptr<Core> core_;
};

}  // namespace kv
