/*
 * Hashes the verifier's bytes with libsodium's SHA-256 and writes the 32-byte digest out as text;
 * both forms share one hashing helper.
 */
#include "desktop/publishing/pkce.h"

#include <array>

#include <sodium.h>

#include <fmt/format.h>

#include "engine/loopback_http/random_token.h"

namespace kv {

namespace {

std::array<unsigned char, crypto_hash_sha256_BYTES> sha256(std::string_view text) {
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(text.data()), text.size());
  return digest;
}

}  // namespace

std::string pkce_challenge_s256(std::string_view verifier) {
  const auto digest = sha256(verifier);
  return base64_url(digest.data(), digest.size());
}

std::string pkce_challenge_hex(std::string_view verifier) {
  std::string hex;
  // The zero fill keeps each byte at two digits: 0x0a gives "0a", not "a".
  for (unsigned char byte : sha256(verifier)) hex += fmt::format("{:02x}", byte);
  return hex;
}

}  // namespace kv
