#pragma once
// The one maker of secret tokens: the asset route's path token, the
// connector's bearer token, the relay link, and the sign-in's PKCE verifier
// and state. Any thread.
#include <cstddef>
#include <string>

namespace kv {

// `bytes` bytes from the operating system's random source (getentropy, at
// most 256 at a time) as URL-safe Base64 without padding: 16 bytes give 22
// characters, 32 give 43, 48 give 64. A random source that fails ends the
// process: no caller could go on safely without one.
std::string random_token(std::size_t bytes);

// URL-safe Base64 (RFC 4648 section 5) without padding.
std::string base64_url(const unsigned char* data, std::size_t size);

}  // namespace kv
