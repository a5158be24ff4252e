/*
 * Repairs bytes into valid UTF-8 and trims Unicode white space. lossy_utf8 is the base of the
 * rest: is_utf8 compares a text with its repaired copy, and trimming uses the same comparison
 * before it decodes a character. The functions keep no state; trimming returns a view into the
 * caller's bytes, which must outlive it.
 */
#include "engine/media/text.h"

namespace kv {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point of a well-formed sequence (the caller has found its length).
char32_t decode(std::string_view seq) {
  // The cast through unsigned char keeps bytes from 0x80 up from being sign-extended. Example: E3
  // 80 80 gives 3 << 12, which is U+3000.
  const auto b = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(seq[i])); };
  switch (seq.size()) {
    case 1: return b(0);
    case 2: return (b(0) & 0x1F) << 6 | (b(1) & 0x3F);
    case 3: return (b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
    default: return (b(0) & 0x07) << 18 | (b(1) & 0x3F) << 12 | (b(2) & 0x3F) << 6 | (b(3) & 0x3F);
  }
}

std::size_t sequence_length(unsigned char lead) {
  return lead < 0x80 ? 1 : lead >= 0xC0 && lead < 0xE0 ? 2 : lead >= 0xE0 && lead < 0xF0 ? 3 : lead >= 0xF0 ? 4 : 0;
}

// Whether the bytes are exactly one well-formed character of white space.
bool is_white_character(std::string_view seq) {
  // The order matters: decode trusts the length and form of its input, so both are checked first.
  // sequence_length alone would let the overlong lead C0 through.
  return !seq.empty() && sequence_length(static_cast<unsigned char>(seq[0])) == seq.size() &&
         lossy_utf8(seq) == seq && is_white_space(decode(seq));
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    // Stray continuation bytes, C0, C1 and F5 upwards get length 0, as they can begin no valid
    // sequence.
    const std::size_t len = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                                                                          : lead >= 0xF0 && lead <= 0xF4   ? 4
                                                                                                           : 0;
    std::size_t good = len == 0 ? 0 : 1;
    while (good < len && i + good < bytes.size()) {
      const auto c = static_cast<unsigned char>(bytes[i + good]);
      unsigned char lo = 0x80, hi = 0xBF;
      if (good == 1 && lead == 0xE0) lo = 0xA0;  // overlong
      if (good == 1 && lead == 0xED) hi = 0x9F;  // surrogates
      if (good == 1 && lead == 0xF0) lo = 0x90;  // overlong
      if (good == 1 && lead == 0xF4) hi = 0x8F;  // above U+10FFFF
      if (c < lo || c > hi) break;
      ++good;
    }
    if (len > 0 && good == len) out.append(bytes.substr(i, len));
    else out.append(kReplacement);
    // A broken sequence is skipped as far as it was valid, giving one replacement. In E2 82 41 the
    // first two bytes become one mark and the 41 is read afresh as "A".
    i += good == 0 ? 1 : good;
  }
  return out;
}

bool is_utf8(std::string_view bytes) { return lossy_utf8(bytes) == bytes; }

// White space takes at most three bytes.
std::string_view trim_white_space(std::string_view text) {
  auto trimmed = [&text](bool front) {
    for (std::size_t len = 1; len <= 3 && len <= text.size(); ++len) {
      // At the back, C2 A0 fails at length 1, since A0 is no lead byte, and matches at length 2 as
      // a no-break space.
      if (!is_white_character(front ? text.substr(0, len) : text.substr(text.size() - len))) continue;
      front ? text.remove_prefix(len) : text.remove_suffix(len);
      return true;
    }
    return false;
  };
  while (trimmed(true)) {
  }
  while (trimmed(false)) {
  }
  return text;
}

}  // namespace kv
