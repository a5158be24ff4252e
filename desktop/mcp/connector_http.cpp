/*
 * Decides the answer to one HTTP request and formats it, without touching a socket itself.
 * connector_answer takes the parsed head through a fixed row of checks and parses the body only
 * once they have passed; the message then goes to the caller's dispatch function, whose text
 * becomes the response body. connector_limits gives the bounds for the loopback server, and
 * http_response_bytes turns a chosen status and body into the bytes to send.
 */
#include "desktop/mcp/connector_http.h"

#include <sodium.h>

#include <fmt/format.h>

#include "desktop/mcp/dispatcher.h"
#include "engine/base/utf8.h"

namespace kv {

namespace {

constexpr std::size_t kMaxHeaders = 64;
// Without it a client could send an endless line and grow our buffer.
constexpr std::size_t kMaxLine = 8192;

// The comparison is exact, so the lookups here rely on header names being stored in lower case.
// Where a name repeats, its first value counts. The pointer leads into `head` and must not outlive
// it.
const std::string* first_header(const HttpHead& head, std::string_view name) {
  for (const auto& [key, value] : head.headers)
    if (key == name) return &value;
  return nullptr;
}

bool is_utf8(const HttpHead& head) {
  if (!is_valid_utf8(head.method) || !is_valid_utf8(head.target)) return false;
  for (const auto& [name, value] : head.headers)
    if (!is_valid_utf8(name) || !is_valid_utf8(value)) return false;
  return true;
}

bool host_accepted(const HttpHead& head, std::uint16_t port) {
  const std::string* host = first_header(head, "host");
  return host && (*host == fmt::format("127.0.0.1:{}", port) || *host == fmt::format("localhost:{}", port));
}

bool bearer_accepted(const HttpHead& head, std::string_view token) {
  const std::string* value = first_header(head, "authorization");
  if (!value || !value->starts_with("Bearer ")) return false;
  // 7 is the length of "Bearer " with its space. The prefix test has to come first, because substr
  // throws when the start lies past the end.
  const std::string_view given = std::string_view(*value).substr(7);
  // Only the length may end the comparison early; the bytes are compared in
  // constant time.
  return given.size() == token.size() && !token.empty() && sodium_memcmp(given.data(), token.data(), token.size()) == 0;
}

}  // namespace

HttpServerLimits connector_limits() {
  HttpServerLimits limits;
  limits.request_deadline = std::chrono::seconds(15);
  limits.max_headers = kMaxHeaders;
  limits.max_line_bytes = kMaxLine;
  // (64 + 2) * 8192 = 540672 bytes.
  limits.max_head_bytes = (kMaxHeaders + 2) * kMaxLine;  // the request line, the headers, the blank line
  limits.max_body_bytes = 1048576;
  limits.send_timeout = std::chrono::seconds(15);
  return limits;
}

std::optional<ConnectorAnswer> connector_answer(
    const HttpHead& head, std::string_view body, const ConnectorGate& gate,
    const std::function<std::optional<std::string>(const JsonValue&)>& dispatch) {
  if (!is_utf8(head)) return std::nullopt;
  if (!gate.enabled) return ConnectorAnswer{"403 Forbidden", R"({"error":"El conector está apagado en KESTRAVO"})"};
  if (first_header(head, "origin")) return ConnectorAnswer{"403 Forbidden", "{}"};
  if (!host_accepted(head, gate.port)) return ConnectorAnswer{"403 Forbidden", "{}"};
  if (!bearer_accepted(head, gate.token)) return ConnectorAnswer{"401 Unauthorized", "{}"};
  if (head.target != "/mcp") return ConnectorAnswer{"404 Not Found", "{}"};
  if (head.method != "POST") return ConnectorAnswer{"405 Method Not Allowed", "{}"};
  auto message = parse_json(body);
  // No id can be read from a body that did not parse, so the error carries a null one.
  if (!message)
    return ConnectorAnswer{"400 Bad Request", mcp_reply_text(jsonrpc_error(nullptr, -32700, "Parse error"))};
  auto reply = dispatch(*message);
  if (!reply) return ConnectorAnswer{"202 Accepted", ""};
  return ConnectorAnswer{"200 OK", std::move(*reply)};
}

std::string http_response_bytes(std::string_view status, std::string_view body) {
  // Content-Length counts bytes, not characters: in UTF-8 the "á" of the switched-off message
  // counts as 2.
  return fmt::format(
      "HTTP/1.1 {}\r\nContent-Type: application/json\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}", status,
      body.size(), body);
}

}  // namespace kv
