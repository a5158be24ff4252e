#pragma once
// UTF-8 checks shared by every layer. Pure functions; any thread.
#include <string>
#include <string_view>

namespace kv {

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF, nothing cut short).
bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8 text: every invalid part becomes U+FFFD (one per maximal
// invalid part, the way lossy conversions usually do it).
std::string lossy_utf8(std::string_view bytes);

}  // namespace kv
