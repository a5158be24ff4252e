/*
 * Walks the text once, left to right, and turns each complete escape into one byte; the two forms
 * differ only over "+", broken escapes and NUL.
 */
#include "engine/loopback_http/percent_decode.h"

namespace kv {

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> percent_decode(std::string_view text, Escapes escapes) {
  const bool path = escapes == Escapes::Path;
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+' && !path) {
      c = ' ';
    } else if (c == '%') {
      // Both digits must lie inside the text: for a final "%4", i + 2 equals the size and both
      // become -1.
      const int high = i + 2 < text.size() ? hex_digit(text[i + 1]) : -1;
      const int low = i + 2 < text.size() ? hex_digit(text[i + 2]) : -1;
      if (high >= 0 && low >= 0) {
        c = static_cast<char>(high * 16 + low);
        i += 2;
      } else if (path) {
        return std::nullopt;
      }
    }
    // A NUL would end the name where the system reads it, not where we did.
    if (c == '\0' && path) return std::nullopt;
    out += c;
  }
  return out;
}

}  // namespace kv
