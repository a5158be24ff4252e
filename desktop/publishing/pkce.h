#pragma once
// PKCE code challenges of a verifier (RFC 7636), in the two forms the
// providers want. Pure; any thread.
#include <string>
#include <string_view>

namespace kv {

// Google: URL-safe Base64 without padding of the SHA-256 digest (43 characters).
std::string pkce_challenge_s256(std::string_view verifier);
// TikTok: the SHA-256 digest as 64 lower-case hexadecimal digits.
std::string pkce_challenge_hex(std::string_view verifier);

}  // namespace kv
