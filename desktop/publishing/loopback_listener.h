#pragma once
// The loopback listener that a browser sign-in redirects to (and that the
// assistant connector serves on), and the random tokens that sign-ins and
// connectors hand out. Any thread; a listener belongs to one owner.
#include <cstddef>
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

// `bytes` bytes from the operating system's random source (getentropy, at
// most 256 at a time) as URL-safe Base64 without padding: 16 bytes give 22
// characters, 48 give 64. A random source that fails ends the process: no
// caller could go on safely without one.
std::string random_token(std::size_t bytes);

// URL-safe Base64 (RFC 4648 section 5) without padding.
std::string base64_url(const unsigned char* data, std::size_t size);

}  // namespace kv
