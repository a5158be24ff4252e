#pragma once
// White space in text that tools, links, names and chat lines carry: the
// Unicode White_Space property (ICU's), read through utf8.h. Pure functions;
// any thread.
#include <string>
#include <string_view>

namespace kv {

// Whether the code point is white space in the Unicode sense (the ASCII
// blanks and controls \t to \r, U+0085, U+00A0, U+3000 and the like; not
// U+200B).
bool is_white_space(char32_t c);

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
