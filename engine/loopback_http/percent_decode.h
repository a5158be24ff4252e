#pragma once
// The one percent-decoder of request targets, in the two forms the routes
// need. Pure; any thread.
#include <optional>
#include <string>
#include <string_view>

namespace kv {

enum class Escapes {
  // A path that names a file: nothing when a "%" is not followed by two
  // hexadecimal digits or the result holds a NUL byte.
  Path,
  // A value of a form-encoded query: "+" is a space, a "%" without two
  // hexadecimal digits stays as it is, and the result is always given.
  FormValue,
};

// Decodes `text` once (an escaped "%" stays a "%": "%2525" gives "%25").
std::optional<std::string> percent_decode(std::string_view text, Escapes escapes);

}  // namespace kv
