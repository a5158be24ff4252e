#pragma once
// Trimming white space from text that tools, links and chat lines carry.
#include <string>
#include <string_view>

namespace kv {

// White space in the Unicode sense trimmed at both ends; bytes that are not
// UTF-8 are never taken for white space.
std::string_view trim_white_space(std::string_view text);
// The same at the end only.
std::string_view trim_trailing_white_space(std::string_view text);

// The text up to the first line feed (a CR before it dropped), trimmed.
std::string first_line(std::string_view text);

// The last line of a tool's error output: lines end at a line feed (a carriage
// return before it dropped) and a final line feed begins no further line.
std::string_view last_line(std::string_view text);

}  // namespace kv
