/*
 * Turns a secret into Base64 text bound to the machine id, and back. The id is hashed into a key;
 * sealing draws a random nonce, encrypts, puts the nonce in front and encodes. Opening undoes
 * these steps in reverse and answers nothing at the first that fails. The one shared state is a
 * once flag: each function that uses libsodium starts the library itself, so callers need no
 * set-up call.
 */
#include "desktop/secrets/sealing.h"

#include <algorithm>
#include <fstream>
#include <mutex>
#include <vector>

#include <sodium.h>

#include "engine/base/utf8.h"

namespace kv {

namespace {

// Twenty characters, the same in every installation.
constexpr std::string_view kKeyLabel = "KESTRAVO secrets key";
static_assert(kKeyLabel.size() == 20);

// sodium_init answers 1 when the library is already running, so only a negative result is a
// failure.
void sodium_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) std::abort();  // no usable random source: nothing can be sealed safely
  });
}

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Trailing blanks and a carriage return are cut because the text goes into the key hash: "abc
// \r\n" and "abc\n" must give the same key.
std::optional<std::string> first_line_of(const char* file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string line;
  std::getline(in, line);
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
  if (line.empty()) return std::nullopt;
  return line;
}

}  // namespace

// The label goes in first and has a fixed length, so no separator is needed. Changing the label,
// the order or the id's trimming gives another key, and values already stored no longer open.
SecretKey derive_secrets_key(std::string_view machine_id) {
  sodium_once();
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  crypto_hash_sha256_update(&state, bytes(kKeyLabel), kKeyLabel.size());
  crypto_hash_sha256_update(&state, bytes(machine_id), machine_id.size());
  SecretKey key;
  crypto_hash_sha256_final(&state, key.data());
  return key;
}

std::optional<std::string> read_machine_id() {
  if (auto id = first_line_of("/etc/machine-id")) return id;
  return first_line_of("/var/lib/dbus/machine-id");
}

std::string chacha20poly1305_seal(const SecretKey& key, const SecretNonce& nonce, std::string_view plain,
                                  std::string_view associated) {
  sodium_once();
  // The tag adds 16 bytes: a 5-byte plaintext gives 21 bytes.
  std::string out(plain.size() + crypto_aead_chacha20poly1305_ietf_ABYTES, '\0');
  unsigned long long written = 0;
  crypto_aead_chacha20poly1305_ietf_encrypt(reinterpret_cast<unsigned char*>(out.data()), &written, bytes(plain),
                                            plain.size(), bytes(associated), associated.size(), nullptr, nonce.data(),
                                            key.data());
  out.resize(written);
  return out;
}

std::optional<std::string> chacha20poly1305_open(const SecretKey& key, const SecretNonce& nonce,
                                                 std::string_view sealed, std::string_view associated) {
  sodium_once();
  // Must come before the subtraction below, which is unsigned and would wrap to a huge size for a
  // shorter input.
  if (sealed.size() < crypto_aead_chacha20poly1305_ietf_ABYTES) return std::nullopt;
  std::string out(sealed.size() - crypto_aead_chacha20poly1305_ietf_ABYTES, '\0');
  unsigned long long written = 0;
  if (crypto_aead_chacha20poly1305_ietf_decrypt(reinterpret_cast<unsigned char*>(out.data()), &written, nullptr,
                                                bytes(sealed), sealed.size(), bytes(associated), associated.size(),
                                                nonce.data(), key.data()) != 0)
    return std::nullopt;
  out.resize(written);
  return out;
}

// A 5-byte value becomes 12 + 5 + 16 = 33 raw bytes, thus 44 Base64 characters. The nonce is new
// on each call, so sealing the same value twice gives different texts.
std::string encrypt_secret(const SecretKey& key, std::string_view value) {
  sodium_once();
  SecretNonce nonce;
  randombytes_buf(nonce.data(), nonce.size());
  std::string raw(reinterpret_cast<const char*>(nonce.data()), nonce.size());
  raw += chacha20poly1305_seal(key, nonce, value);
  std::string text(sodium_base64_ENCODED_LEN(raw.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes(raw), raw.size(), sodium_base64_VARIANT_ORIGINAL);
  text.resize(text.size() - 1);  // the terminating NUL
  return text;
}

std::optional<std::string> decrypt_secret(const SecretKey& key, std::string_view stored) {
  sodium_once();
  // An upper bound for the decoded size: 44 characters reserve 36 bytes, of which 33 are filled.
  std::vector<unsigned char> raw(stored.size() / 4 * 3 + 3);
  size_t length = 0;
  // Without an end pointer the whole text must decode; padding is required
  // and unused bits must be zero.
  if (sodium_base642bin(raw.data(), raw.size(), stored.data(), stored.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  SecretNonce nonce;
  // Exactly 28 bytes is valid and opens to an empty value.
  if (length < nonce.size() + crypto_aead_chacha20poly1305_ietf_ABYTES) return std::nullopt;
  std::copy_n(raw.begin(), nonce.size(), nonce.begin());
  auto plain = chacha20poly1305_open(
      key, nonce, std::string_view(reinterpret_cast<const char*>(raw.data()) + nonce.size(), length - nonce.size()));
  if (!plain || !is_valid_utf8(*plain)) return std::nullopt;
  return plain;
}

// Needs no key. 24 bytes give 32 characters; the buffer also has room for the NUL, where the final
// resize cuts.
std::string random_url_safe_token(size_t count) {
  sodium_once();
  std::vector<unsigned char> raw(count);
  randombytes_buf(raw.data(), raw.size());
  std::string text(sodium_base64_ENCODED_LEN(count, sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
  sodium_bin2base64(text.data(), text.size(), raw.data(), raw.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  text.resize(std::char_traits<char>::length(text.c_str()));
  return text;
}

}  // namespace kv
