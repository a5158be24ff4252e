#pragma once
// Reading the text that tools print.
#include <string_view>

namespace kv {

// White space in the Unicode sense trimmed at both ends; bytes that are not
// UTF-8 are never taken for white space.
std::string_view trim_white_space(std::string_view text);

}  // namespace kv
