#pragma once
// The loopback connector's HTTP: reading one request from an accepted
// connection within fixed limits, choosing the answer, and the answer's
// bytes. Only POST "/mcp" with the connector's bearer token, from a client
// that names 127.0.0.1 or localhost with our port as Host and sends no
// Origin (no web page), reaches the dispatcher.
//
// Threads: a connection's own thread; nothing shared.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/core/json_reader.h"

namespace kv {

// What one connection may cost. A request that breaks a limit is closed
// without an answer.
struct ConnectorLimits {
  std::size_t max_headers = 64;
  std::size_t max_body = 1048576;
  // A request or header line, its line end included. Without it a client
  // could send an endless line and grow our buffer without bound.
  std::size_t max_line = 8192;
  // The whole request, from the accept on. A time-out per read alone would let
  // a client that sends a byte now and then hold a thread for ever.
  std::chrono::milliseconds request_deadline{15000};
  // Connections served at once; more are closed as soon as they are accepted.
  std::size_t max_connections = 32;
  // Sending the answer: a client that stopped reading cannot hold the thread.
  std::chrono::milliseconds send_timeout{15000};
  // After a failed accept (out of descriptors), instead of spinning.
  std::chrono::milliseconds accept_pause{100};
};

struct ConnectorRequest {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;  // names in ASCII lower case, arrival order
  std::string body;
};

// Reads one request from a connected socket. Nothing when it must be closed
// without an answer: nothing sent at all, a line that is not UTF-8 or is too
// long, more than max_headers headers, a body length above max_body, a body
// shorter than announced, a failed read, or the deadline passed.
std::optional<ConnectorRequest> read_connector_request(int socket, const ConnectorLimits& limits);

struct ConnectorAnswer {
  std::string status;  // "200 OK"
  std::string body;
};

// What the connector itself knows when a request has been read.
struct ConnectorGate {
  bool enabled = false;
  std::uint16_t port = 0;
  std::string_view token;
};

// The first row that applies: switched off (403, Spanish body), any Origin
// (403), a Host other than 127.0.0.1:{port} or localhost:{port} (403), no
// "Bearer {token}" (401), a path other than "/mcp" (404), a method other than
// POST (405), a body that is not JSON (400, "Parse error"), no reply (202,
// empty), else 200 with the reply. `dispatch` answers the compact reply text
// of one message, or nothing.
ConnectorAnswer connector_answer(const ConnectorRequest& request, const ConnectorGate& gate,
                                 const std::function<std::optional<std::string>(const JsonValue&)>& dispatch);

// "HTTP/1.1 {status}\r\nContent-Type: application/json\r\nContent-Length: {}\r\n
// Connection: close\r\n\r\n{body}".
std::string http_response_bytes(std::string_view status, std::string_view body);

}  // namespace kv
