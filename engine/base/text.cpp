/*
 * Trims white space by whole code points and picks the first or last line out of a text. Trimming
 * steps through the decoder from either end and stops at the first part that is not white space or
 * does not decode. The views returned point into the caller's text, while first_line returns a
 * copy.
 */
#include "engine/base/text.h"

#include <unicode/uchar.h>

#include "engine/base/utf8.h"

namespace kv {

bool is_white_space(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }

namespace {

// An invalid part is never white space.
bool is_white(std::optional<char32_t> c) { return c && is_white_space(*c); }

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    if (!is_white(next_code_point(text, next))) break;
    begin = next;
  }
  return trim_trailing_white_space(text.substr(begin));
}

std::string_view trim_trailing_white_space(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    std::size_t start = end;
    if (!is_white(previous_code_point(text, start))) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string first_line(std::string_view text) {
  const std::size_t feed = text.find('\n');
  if (feed != std::string_view::npos) {
    text = text.substr(0, feed);
    if (text.ends_with('\r')) text.remove_suffix(1);
  }
  return std::string(trim_white_space(text));
}

std::string_view last_line(std::string_view text) {
  // Just one final line end is dropped: "a\nb\r\n" gives "b", but "a\n\n" gives an empty line.
  if (text.ends_with('\n')) {
    text.remove_suffix(1);
    if (text.ends_with('\r')) text.remove_suffix(1);
  }
  const std::size_t feed = text.rfind('\n');
  if (feed != std::string_view::npos) text.remove_prefix(feed + 1);
  return text;
}

}  // namespace kv
