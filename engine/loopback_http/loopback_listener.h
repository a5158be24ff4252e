#pragma once
// The one way the program listens: a TCP listener on 127.0.0.1 for a
// loopback HTTP server (asset route, assistant connector, sign-in wait).
// Any thread; a listener belongs to one owner.
#include <cstdint>
#include <expected>
#include <string>

#include "engine/base/unique_fd.h"

namespace kv {

struct LoopbackListener {
  UniqueFd socket;         // a listening TCP socket: blocking, close-on-exec
  std::uint16_t port = 0;  // the port the system chose
};

// A TCP listener on 127.0.0.1 at a port the system chooses (port 0), address
// reuse on, a backlog of 128. The error is the system's text ("Address
// already in use"). Closing the socket (dropping the listener) stops it.
std::expected<LoopbackListener, std::string> bind_loopback_listener();

}  // namespace kv
