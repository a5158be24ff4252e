#pragma once
// Reading UTF-8 text, the one way every layer does it (on ICU's decoder): a
// well-formed sequence is one code point; anything else (a stray or cut-off
// sequence, an overlong form, a surrogate, a value above U+10FFFF) is read
// in maximal invalid parts, each of which stands for one U+FFFD. Pure
// functions; any thread.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kv {

// The code point that starts at byte `at` (which must lie inside the text),
// with `at` moved past it; nothing for an invalid part, with `at` moved past
// that part.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& at);

// The code point that ends at byte `end` (greater than zero), with `end`
// moved back to its start; nothing when the bytes before `end` do not end
// with a well-formed sequence (`end` then moves back past some of them).
std::optional<char32_t> previous_code_point(std::string_view text, std::size_t& end);

// Whether the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8 text: every invalid part becomes U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// The number of code points, an invalid part counting as one.
std::size_t scalar_count(std::string_view text);

}  // namespace kv
