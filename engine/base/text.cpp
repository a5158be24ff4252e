#include "engine/base/text.h"

#include "engine/base/utf8.h"

namespace kv {

namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point of a well-formed sequence (the caller has found its length).
char32_t decode(std::string_view seq) {
  const auto b = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(seq[i])); };
  switch (seq.size()) {
    case 1:
      return b(0);
    case 2:
      return (b(0) & 0x1F) << 6 | (b(1) & 0x3F);
    case 3:
      return (b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
    default:
      return (b(0) & 0x07) << 18 | (b(1) & 0x3F) << 12 | (b(2) & 0x3F) << 6 | (b(3) & 0x3F);
  }
}

std::size_t sequence_length(unsigned char lead) {
  return lead < 0x80 ? 1 : lead >= 0xC0 && lead < 0xE0 ? 2 : lead >= 0xE0 && lead < 0xF0 ? 3 : lead >= 0xF0 ? 4 : 0;
}

// Whether the bytes are exactly one well-formed character of white space.
bool is_white_character(std::string_view seq) {
  return !seq.empty() && sequence_length(static_cast<unsigned char>(seq[0])) == seq.size() && is_valid_utf8(seq) &&
         is_white_space(decode(seq));
}

// White space takes at most three bytes: an end of the text is examined by
// trying the sequences of one, two and three bytes there.
bool trim_one(std::string_view& text, bool front) {
  for (std::size_t len = 1; len <= 3 && len <= text.size(); ++len) {
    if (!is_white_character(front ? text.substr(0, len) : text.substr(text.size() - len))) continue;
    front ? text.remove_prefix(len) : text.remove_suffix(len);
    return true;
  }
  return false;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  while (trim_one(text, true)) {
  }
  return trim_trailing_white_space(text);
}

std::string_view trim_trailing_white_space(std::string_view text) {
  while (trim_one(text, false)) {
  }
  return text;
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
  if (text.ends_with('\n')) {
    text.remove_suffix(1);
    if (text.ends_with('\r')) text.remove_suffix(1);
  }
  const std::size_t feed = text.rfind('\n');
  if (feed != std::string_view::npos) text.remove_prefix(feed + 1);
  return text;
}

}  // namespace kv
