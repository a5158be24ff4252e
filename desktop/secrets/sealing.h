#pragma once
// Sealing of stored secrets: ChaCha20-Poly1305 (IETF, RFC 8439) under a key
// derived from a fixed label and this machine's id. A sealed value is the
// standard padded Base64 of nonce (12 bytes) | ciphertext | tag (16 bytes).
// Any thread.
#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace kv {

using SecretKey = std::array<unsigned char, 32>;
using SecretNonce = std::array<unsigned char, 12>;

// SHA-256 of the fixed 20-character label followed by the machine id text.
SecretKey derive_secrets_key(std::string_view machine_id);

// This machine's id: the first line of /etc/machine-id, else of
// /var/lib/dbus/machine-id; nothing when neither gives a non-empty line.
std::optional<std::string> read_machine_id();

// ciphertext | tag of `plain` under key and nonce, with associated data.
std::string chacha20poly1305_seal(const SecretKey& key, const SecretNonce& nonce, std::string_view plain,
                                  std::string_view associated = {});
// The plaintext, or nothing when the tag does not verify.
std::optional<std::string> chacha20poly1305_open(const SecretKey& key, const SecretNonce& nonce,
                                                 std::string_view sealed, std::string_view associated = {});

// A value sealed under a fresh random nonce, as stored (Base64).
std::string encrypt_secret(const SecretKey& key, std::string_view value);
// The value of a stored sealed text, or nothing: Base64 that is not canonical
// and padded, fewer than 28 bytes, a tag that does not verify, or a plaintext
// that is not UTF-8.
std::optional<std::string> decrypt_secret(const SecretKey& key, std::string_view stored);

// n random bytes from the operating system as URL-safe Base64 without padding.
std::string random_url_safe_token(size_t bytes);

}  // namespace kv
