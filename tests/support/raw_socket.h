#pragma once
// Plain TCP on 127.0.0.1 for tests that must see the exact bytes a server
// sends, or that it sent none.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/base/unique_fd.h"

namespace kv::test {

// A blocking connection to 127.0.0.1 at the port (invalid when refused).
UniqueFd connect_loopback(std::uint16_t port);

// Sends what it can (false once the peer is gone); never raises SIGPIPE.
bool send_bytes(int socket, std::string_view bytes);

// Everything received until the peer closes (a reset counts as a close);
// nothing when the peer has not closed within the time.
std::optional<std::string> read_until_close(int socket, std::chrono::milliseconds limit = std::chrono::seconds(60));

// Sends the bytes (then ends our output when asked) and reads until the peer
// closes: "" when it closed without an answer, "(still open)" when it did
// not close within a minute.
std::string exchange(std::uint16_t port, std::string_view bytes, bool end_output = false);

}  // namespace kv::test
