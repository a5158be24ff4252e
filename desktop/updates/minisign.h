#pragma once
// minisign public keys and signatures, verified with libsodium (Ed25519).
// Only prehashed signatures ("ED": the BLAKE2b-512 digest of the file is what
// is signed) are accepted, so a package is hashed as it streams to disk and
// never needs to be held in memory. The global signature over the signature
// and its trusted comment is checked too. Any thread.
#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace kv {

struct MinisignPublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};

struct MinisignSignature {
  std::array<unsigned char, 2> algorithm{};
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;
  std::array<unsigned char, 64> global_signature{};
};

using Blake2b512 = std::array<unsigned char, 64>;

// The key as configured: the Base64 of a key file (two lines: untrusted
// comment, key), the key file's text itself, or its key line alone.
std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view text);
// A signature file (four lines), as text or as the Base64 of that text.
std::expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view text);

// The signature of a file whose BLAKE2b-512 digest is `digest`.
std::expected<void, std::string> verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                                                 const Blake2b512& digest);

}  // namespace kv
