#include "engine/base/utf8.h"

#include <algorithm>
#include <cstdint>

#include <unicode/utf8.h>

namespace kv {

namespace {

// ICU's macros index with int32_t; no sequence is longer than four bytes, so
// each step looks at a window of at most four.
constexpr std::size_t kLongest = 4;

const std::uint8_t* bytes_at(std::string_view text, std::size_t at) {
  return reinterpret_cast<const std::uint8_t*>(text.data() + at);
}

}  // namespace

std::optional<char32_t> next_code_point(std::string_view text, std::size_t& at) {
  const auto window = static_cast<std::int32_t>(std::min(kLongest, text.size() - at));
  std::int32_t i = 0;
  UChar32 c = 0;
  U8_NEXT(bytes_at(text, at), i, window, c);
  at += static_cast<std::size_t>(i);
  if (c < 0) return std::nullopt;
  return static_cast<char32_t>(c);
}

std::optional<char32_t> previous_code_point(std::string_view text, std::size_t& end) {
  const std::size_t start = end - std::min(kLongest, end);
  auto i = static_cast<std::int32_t>(end - start);
  UChar32 c = 0;
  U8_PREV(bytes_at(text, start), 0, i, c);
  end = start + static_cast<std::size_t>(i);
  if (c < 0) return std::nullopt;
  return static_cast<char32_t>(c);
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    if (static_cast<unsigned char>(bytes[at]) < 0x80) {
      ++at;  // the common case, without a call
      continue;
    }
    if (!next_code_point(bytes, at)) return false;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t kept = 0;  // bytes before this are in `out`
  for (std::size_t at = 0; at < bytes.size();) {
    if (static_cast<unsigned char>(bytes[at]) < 0x80) {
      ++at;  // the common case, without a call
      continue;
    }
    const std::size_t begin = at;
    if (next_code_point(bytes, at)) continue;
    out.append(bytes.substr(kept, begin - kept));
    out += "\xEF\xBF\xBD";
    kept = at;
  }
  out.append(bytes.substr(kept));
  return out;
}

std::size_t scalar_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); ++count) (void)next_code_point(text, at);
  return count;
}

}  // namespace kv
