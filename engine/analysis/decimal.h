#pragma once
// Reading decimal numbers written by ffmpeg (segment lists, filter logs),
// whatever the process locale.
#include <optional>
#include <string_view>

namespace kv {

// The whole text as a floating-point number: an optional sign, digits with an
// optional fraction and exponent, or inf/infinity/nan in any case. Anything
// else, including surrounding white space, gives nothing.
std::optional<double> parse_decimal(std::string_view text);

}  // namespace kv
