#include "desktop/mcp/connector_http.h"

#include <cerrno>
#include <charconv>

#include <poll.h>
#include <sys/socket.h>

#include <fmt/format.h>
#include <sodium.h>

#include "desktop/mcp/dispatcher.h"
#include "engine/base/text.h"
#include "engine/base/utf8.h"

namespace kv {

namespace {

using Clock = std::chrono::steady_clock;

// A buffered reader over the socket that gives up at the request's deadline.
class DeadlineReader {
 public:
  DeadlineReader(int socket, Clock::time_point deadline) : socket_(socket), deadline_(deadline) {}

  // One line with its line feed (or what came before the end of input), at
  // most `max` bytes. Nothing on a failed read, the deadline or a longer line.
  std::optional<std::string> line(std::size_t max) {
    std::string out;
    for (;;) {
      const auto feed = buffer_.find('\n', start_);
      const std::size_t available = (feed == std::string::npos ? buffer_.size() : feed + 1) - start_;
      if (out.size() + available > max) return std::nullopt;
      out.append(buffer_, start_, available);
      start_ += available;
      if (feed != std::string::npos) return out;
      if (!fill()) return std::nullopt;
      if (ended_) return out;
    }
  }

  // Exactly `size` bytes; nothing when the input ends first.
  std::optional<std::string> bytes(std::size_t size) {
    std::string out;
    out.reserve(size);
    while (out.size() < size) {
      if (start_ == buffer_.size()) {
        if (!fill()) return std::nullopt;
        if (ended_) return std::nullopt;
      }
      const std::size_t take = std::min(size - out.size(), buffer_.size() - start_);
      out.append(buffer_, start_, take);
      start_ += take;
    }
    return out;
  }

  bool at_end() const { return ended_; }

 private:
  // Reads what the socket has (up to 8 KiB) into an emptied buffer. False on a
  // failed read or the deadline; end of input sets ended_.
  bool fill() {
    buffer_.clear();
    start_ = 0;
    if (ended_) return true;
    char chunk[8192];
    for (;;) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
      if (left <= 0) return false;
      pollfd p{socket_, POLLIN, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 60000)));
      if (ready < 0 && errno != EINTR) return false;
      if (ready <= 0) continue;
      const ssize_t n = ::recv(socket_, chunk, sizeof chunk, 0);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n < 0) return false;
      if (n == 0) ended_ = true;
      buffer_.assign(chunk, static_cast<std::size_t>(n));
      return true;
    }
  }

  int socket_;
  Clock::time_point deadline_;
  std::string buffer_;
  std::size_t start_ = 0;
  bool ended_ = false;
};

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// The first and second white-space-separated words.
std::pair<std::string, std::string> first_two_words(std::string_view line) {
  std::string words[2];
  std::size_t i = 0;
  for (auto& word : words) {
    while (i < line.size() && is_ascii_space(line[i])) ++i;
    const std::size_t begin = i;
    while (i < line.size() && !is_ascii_space(line[i])) ++i;
    word = std::string(line.substr(begin, i - begin));
  }
  return {std::move(words[0]), std::move(words[1])};
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// An unsigned decimal number, one leading "+" allowed; nothing else.
std::optional<std::uint64_t> content_length(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

const std::string* first_header(const ConnectorRequest& request, std::string_view name) {
  for (const auto& [key, value] : request.headers)
    if (key == name) return &value;
  return nullptr;
}

bool host_accepted(const ConnectorRequest& request, std::uint16_t port) {
  const std::string* host = first_header(request, "host");
  return host && (*host == fmt::format("127.0.0.1:{}", port) || *host == fmt::format("localhost:{}", port));
}

bool bearer_accepted(const ConnectorRequest& request, std::string_view token) {
  const std::string* value = first_header(request, "authorization");
  if (!value || !value->starts_with("Bearer ")) return false;
  const std::string_view given = std::string_view(*value).substr(7);
  // Only the length may end the comparison early; the bytes are compared in
  // constant time.
  return given.size() == token.size() && !token.empty() &&
         sodium_memcmp(given.data(), token.data(), token.size()) == 0;
}

}  // namespace

std::optional<ConnectorRequest> read_connector_request(int socket, const ConnectorLimits& limits) {
  DeadlineReader reader(socket, Clock::now() + limits.request_deadline);
  auto request_line = reader.line(limits.max_line);
  if (!request_line || request_line->empty() || !is_valid_utf8(*request_line)) return std::nullopt;
  ConnectorRequest request;
  std::tie(request.method, request.path) = first_two_words(*request_line);

  for (;;) {
    if (request.headers.size() > limits.max_headers) return std::nullopt;
    auto line = reader.line(limits.max_line);
    if (!line || !is_valid_utf8(*line)) return std::nullopt;
    const std::string_view trimmed = trim_white_space(*line);
    if (trimmed.empty()) break;  // the blank line, or the end of input
    const auto colon = line->find(':');
    if (colon == std::string::npos) continue;
    request.headers.emplace_back(ascii_lower(trim_white_space(std::string_view(*line).substr(0, colon))),
                                 std::string(trim_white_space(std::string_view(*line).substr(colon + 1))));
  }

  std::uint64_t length = 0;
  if (const std::string* value = first_header(request, "content-length"))
    length = content_length(*value).value_or(0);
  if (length > limits.max_body) return std::nullopt;
  auto body = reader.bytes(static_cast<std::size_t>(length));
  if (!body) return std::nullopt;
  request.body = std::move(*body);
  return request;
}

ConnectorAnswer connector_answer(const ConnectorRequest& request, const ConnectorGate& gate,
                                 const std::function<std::optional<std::string>(const JsonValue&)>& dispatch) {
  if (!gate.enabled) return {"403 Forbidden", R"({"error":"El conector está apagado en KESTRAVO"})"};
  if (first_header(request, "origin")) return {"403 Forbidden", "{}"};
  if (!host_accepted(request, gate.port)) return {"403 Forbidden", "{}"};
  if (!bearer_accepted(request, gate.token)) return {"401 Unauthorized", "{}"};
  if (request.path != "/mcp") return {"404 Not Found", "{}"};
  if (request.method != "POST") return {"405 Method Not Allowed", "{}"};
  auto message = parse_json(request.body);
  if (!message) return {"400 Bad Request", mcp_reply_text(jsonrpc_error(nullptr, -32700, "Parse error"))};
  auto reply = dispatch(*message);
  if (!reply) return {"202 Accepted", ""};
  return {"200 OK", std::move(*reply)};
}

std::string http_response_bytes(std::string_view status, std::string_view body) {
  return fmt::format("HTTP/1.1 {}\r\nContent-Type: application/json\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
                     status, body.size(), body);
}

}  // namespace kv
