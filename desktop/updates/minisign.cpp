/*
 * Turns minisign text into fixed-size binary fields and checks them with libsodium. Both parsers
 * go through file_text(), which accepts the file as it stands or wrapped in Base64, and then pick
 * lines by position. They check layout and lengths; a signature's algorithm, its key id and the
 * two Ed25519 signatures are judged later by verify_minisign(), which returns the first failure as
 * a message.
 */
#include "desktop/updates/minisign.h"

#include <algorithm>
#include <optional>
#include <vector>

#include <sodium.h>

namespace kv {

namespace {

std::optional<std::vector<unsigned char>> from_base64(std::string_view text) {
  // With no end pointer passed, libsodium fails unless the whole text is consumed, so trailing
  // junk is refused while blanks and line breaks are skipped. The buffer is an upper bound: 56
  // characters get 45 bytes, of which the 42 decoded ones are kept.
  std::vector<unsigned char> out(text.size() / 4 * 3 + 3);
  size_t length = 0;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \t\r\n", &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  out.resize(length);
  return out;
}

// The lines are views into `text`, which must outlive them. Inner blank lines are kept so that
// positions hold, but a final newline adds no empty line.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

// The text of a minisign file given as itself or as its Base64.
std::optional<std::string> file_text(std::string_view text) {
  text = trim(text);
  if (text.starts_with(kUntrusted)) return std::string(text);
  auto decoded = from_base64(text);
  if (!decoded) return std::nullopt;
  std::string out(decoded->begin(), decoded->end());
  if (!trim(out).starts_with(kUntrusted)) return std::nullopt;
  return out;
}

}  // namespace

std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view text) {
  const auto invalid = std::unexpected(std::string("invalid minisign public key"));
  std::string key_line;
  if (auto file = file_text(text)) {
    auto lines = lines_of(*file);
    if (lines.size() < 2) return invalid;
    key_line = std::string(trim(lines[1]));
  } else {
    // A bare key line lands here because its decoded bytes do not begin with the untrusted comment
    // prefix.
    key_line = std::string(trim(text));
  }
  auto raw = from_base64(key_line);
  // Two algorithm bytes, eight of key id and 32 of key make 42.
  if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd') return invalid;
  MinisignPublicKey key;
  std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
  std::copy_n(raw->begin() + 10, 32, key.key.begin());
  return key;
}

std::expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view text) {
  const auto invalid = std::unexpected(std::string("invalid minisign signature"));
  auto file = file_text(text);
  if (!file) return invalid;
  auto lines = lines_of(*file);
  if (lines.size() < 4 || !lines[2].starts_with(kTrusted)) return invalid;
  auto raw = from_base64(trim(lines[1]));
  auto global = from_base64(trim(lines[3]));
  if (!raw || raw->size() != 74 || !global || global->size() != 64) return invalid;
  MinisignSignature sig;
  std::copy_n(raw->begin(), 2, sig.algorithm.begin());
  std::copy_n(raw->begin() + 2, 8, sig.key_id.begin());
  std::copy_n(raw->begin() + 10, 64, sig.signature.begin());
  // Taken without trim(), because the global signature covers the comment's exact bytes.
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  std::copy_n(global->begin(), 64, sig.global_signature.begin());
  return sig;
}

std::expected<void, std::string> verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                                                 const Blake2b512& digest) {
  if (sodium_init() < 0) return std::unexpected("no crypto library");
  if (signature.algorithm[0] != 'E' || signature.algorithm[1] != 'D')
    return std::unexpected("unsupported signature algorithm: only prehashed minisign signatures are accepted");
  // Comparing the ids gives a clearer message for a key mix-up; the proof is the signature check
  // that follows.
  if (signature.key_id != key.key_id)
    return std::unexpected("The signature was created with a different key than the one provided");
  if (crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(), key.key.data()) != 0)
    return std::unexpected("The signature does not match the package");
  // The second signature covers the 64 raw signature bytes followed by the comment, so a 20-byte
  // comment gives 84 signed bytes. This ties the comment to this one signature.
  std::vector<unsigned char> signed_comment(signature.signature.begin(), signature.signature.end());
  signed_comment.insert(signed_comment.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), signed_comment.data(), signed_comment.size(),
                                  key.key.data()) != 0)
    return std::unexpected("The trusted comment of the signature was altered");
  return {};
}

}  // namespace kv
