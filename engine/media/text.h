#pragma once
// Reading the text that tools print: UTF-8 checks and white-space trimming.
#include <string>
#include <string_view>

namespace kv {

// Valid UTF-8 copied as it is; every maximal invalid piece (a byte that cannot
// start a sequence, or the valid start of a sequence cut short) becomes U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates).
bool is_utf8(std::string_view bytes);

// White space in the Unicode sense trimmed at both ends; bytes that are not
// UTF-8 are never taken for white space.
std::string_view trim_white_space(std::string_view text);

}  // namespace kv
