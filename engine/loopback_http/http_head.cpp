/*
 * Splits a request head into its request line and headers, then works out the body length from the
 * headers collected. next_line eats the text from the front, and parse_http_head copies what it
 * keeps, so the result does not depend on the input's lifetime. The first fault ends the parse
 * with no partial result.
 */
#include "engine/loopback_http/http_head.h"

#include <algorithm>
#include <charconv>

namespace kv {

namespace {

// The cast matters where char is signed: bytes from 0x80 up would be negative and count as
// controls.
bool is_control(char c) { return (static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f; }

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

// The next line without its LF and a CR before it; `rest` moves past it.
std::string_view next_line(std::string_view& rest) {
  const auto feed = rest.find('\n');
  std::string_view line = rest.substr(0, feed);
  // Text without a final LF is taken whole as the last line, leaving rest empty.
  rest.remove_prefix(feed == std::string_view::npos ? rest.size() : feed + 1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// Digits only, one "+" before them tolerated (some clients write it).
std::optional<std::uint64_t> decimal_length(std::string_view text) {
  // from_chars takes no plus sign itself. "+12" gives 12; "++1", "12a", a lone "+" and a number
  // past 64 bits give nothing.
  if (text.starts_with('+')) text.remove_prefix(1);
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

// Names are compared exactly, so an upper-case letter in lower_name finds nothing. The view points
// into this head and lasts no longer than its headers.
std::optional<std::string_view> HttpHead::header(std::string_view lower_name) const {
  std::optional<std::string_view> found;
  for (const auto& [name, value] : headers) {
    if (name != lower_name) continue;
    if (found) return std::nullopt;
    found = value;
  }
  return found;
}

std::expected<HttpHead, HeadFault> parse_http_head(std::string_view head, std::size_t max_headers) {
  HttpHead out;
  std::string_view rest = head;
  const std::string_view request_line = next_line(rest);
  const auto first_space = request_line.find(' ');
  const auto last_space = request_line.rfind(' ');
  // Equal positions mean a single space, as in "GET /", which has no version.
  if (first_space == std::string_view::npos || first_space == last_space ||
      std::ranges::any_of(request_line, is_control))
    return std::unexpected(HeadFault::Malformed);
  out.method = request_line.substr(0, first_space);
  out.target = request_line.substr(first_space + 1, last_space - first_space - 1);
  const std::string_view version = request_line.substr(last_space + 1);
  // The target runs from the first space to the last, so "GET /a b HTTP/1.1" yields "/a b" and is
  // refused here.
  if (out.method.empty() || out.target.empty() || out.target.find(' ') != std::string::npos ||
      (version != "HTTP/1.1" && version != "HTTP/1.0"))
    return std::unexpected(HeadFault::Malformed);

  while (!rest.empty()) {
    const std::string_view line = next_line(rest);
    if (line.empty()) break;
    // Tested before adding, so exactly max_headers lines are accepted.
    if (out.headers.size() == max_headers) return std::unexpected(HeadFault::TooManyHeaders);
    const auto colon = line.find(':');
    // A blank at the front marks a folded line, which would continue the header above.
    if (colon == std::string_view::npos || colon == 0 || is_blank(line.front()) ||
        std::ranges::any_of(line, is_control))
      return std::unexpected(HeadFault::Malformed);
    std::string name(line.substr(0, colon));
    // "Host : x" is refused too, not trimmed into "host".
    if (std::ranges::any_of(name, is_blank)) return std::unexpected(HeadFault::Malformed);
    std::ranges::transform(name, name.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    // Only the first colon splits: "Host: a:80" gives the value "a:80". The value may be empty.
    out.headers.emplace_back(std::move(name), std::string(trim_blanks(line.substr(colon + 1))));
  }

  // A body length that cannot be told for sure is never guessed at: the rest
  // of the connection would be read as something it is not.
  std::optional<std::uint64_t> length;
  for (const auto& [name, value] : out.headers) {
    if (name != "content-length") continue;
    const auto this_one = decimal_length(value);
    // Repeats are compared as numbers, so "5" and "+5" agree, while "5" and "6" are refused.
    if (!this_one || (length && *length != *this_one)) return std::unexpected(HeadFault::Malformed);
    length = this_one;
  }
  out.content_length = length.value_or(0);
  return out;
}

}  // namespace kv
