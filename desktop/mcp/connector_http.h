#pragma once
// The loopback connector's HTTP: its limits on the loopback server, the
// choice of the answer to one request, and the answer's bytes. Only POST
// "/mcp" with the connector's bearer token, from a client that names
// 127.0.0.1 or localhost with our port as Host and sends no Origin (no web
// page), reaches the dispatcher.
//
// Threads: any; nothing shared.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/core/json_reader.h"
#include "engine/loopback_http/http_head.h"
#include "engine/loopback_http/loopback_http_server.h"

namespace kv {

// What one request may cost: 64 header lines, request and header lines of
// 8 KiB, a body of 1 MiB, 15 s from the accept to the body's last byte, 15 s
// for each send of the answer. A request that breaks one, or whose head is
// malformed, is closed without an answer.
HttpServerLimits connector_limits();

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

// Nothing when the request is closed without an answer: its request line or
// a header line is not UTF-8. Otherwise the first row that applies: switched
// off (403, Spanish body), any Origin (403), a first Host other than
// 127.0.0.1:{port} or localhost:{port} (403), a first Authorization other
// than "Bearer {token}" (401), a path other than "/mcp" (404), a method other
// than POST (405), a body that is not JSON (400, "Parse error"), no reply
// (202, empty), else 200 with the reply. `dispatch` answers the compact reply
// text of one message, or nothing.
std::optional<ConnectorAnswer> connector_answer(
    const HttpHead& head, std::string_view body, const ConnectorGate& gate,
    const std::function<std::optional<std::string>(const JsonValue&)>& dispatch);

// "HTTP/1.1 {status}\r\nContent-Type: application/json\r\nContent-Length: {}\r\n
// Connection: close\r\n\r\n{body}".
std::string http_response_bytes(std::string_view status, std::string_view body);

}  // namespace kv
