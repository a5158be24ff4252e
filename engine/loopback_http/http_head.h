#pragma once
// A request head as the loopback HTTP server reads it. Any thread.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kv {

struct HttpHead {
  std::string method;
  std::string target;                                        // as sent, not decoded
  std::vector<std::pair<std::string, std::string>> headers;  // names in ASCII lower case, arrival order
  // The body's length from Content-Length; 0 without one.
  std::uint64_t content_length = 0;

  // The value of the one header named `lower_name`; nothing when it is
  // missing or repeated (a repeated Host or Range is never guessed at).
  std::optional<std::string_view> header(std::string_view lower_name) const;
};

enum class HeadFault { Malformed, TooManyHeaders };

// Reads a request head: "METHOD SP target SP HTTP/1.x", then "name: value"
// lines up to the first empty one; lines end in LF or CRLF. Malformed: a
// request line of another shape, a control byte, a header line without a
// name and colon, a folded line, or a Content-Length that is not a decimal
// number (one "+" before it tolerated) or is repeated with another value.
std::expected<HttpHead, HeadFault> parse_http_head(std::string_view head, std::size_t max_headers);

}  // namespace kv
