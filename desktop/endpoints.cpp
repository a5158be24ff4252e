/*
 * Turns a service identifier into a usable address, or into an error text led by the name of its
 * environment variable. A lookup takes the service's row, lets configured() choose between the
 * environment's text and the built-in one, then checks the result. Web addresses go through
 * check_service_url, while the chat server's host:port is taken apart here. Nothing is cached, so
 * each lookup reads the environment again.
 */
#include "desktop/endpoints.h"

#include <charconv>
#include <cstdlib>
#include <optional>

#include <fmt/format.h>

#include "desktop/http_client.h"

// Supplied by the build (see CMakeLists.txt); empty when not configured.
#ifndef KV_BACKEND_URL
#define KV_BACKEND_URL ""
#endif
#ifndef KV_RELAY_URL
#define KV_RELAY_URL ""
#endif
#ifndef KV_UPDATE_URL
#define KV_UPDATE_URL ""
#endif

namespace kv {

namespace {

// Rows must stand in the order of the Endpoint enumerators, because endpoint_info uses the
// enumerator's value as the index; a misplaced row would hand one service another's address.
constexpr EndpointInfo kTable[] = {
    {Endpoint::GoogleAccounts, "KESTRAVO_GOOGLE_ACCOUNTS_URL", "https://accounts.google.com"},
    {Endpoint::GoogleToken, "KESTRAVO_GOOGLE_TOKEN_URL", "https://oauth2.googleapis.com"},
    {Endpoint::YoutubeApi, "KESTRAVO_YOUTUBE_API_URL", "https://www.googleapis.com"},
    {Endpoint::TiktokAuth, "KESTRAVO_TIKTOK_AUTH_URL", "https://www.tiktok.com"},
    {Endpoint::TiktokApi, "KESTRAVO_TIKTOK_API_URL", "https://open.tiktokapis.com"},
    {Endpoint::Backend, "KESTRAVO_BACKEND_URL", KV_BACKEND_URL},
    {Endpoint::Relay, "KESTRAVO_RELAY_URL", KV_RELAY_URL},
    {Endpoint::ModelRepository, "KESTRAVO_MODEL_REPOSITORY_URL", "https://huggingface.co"},
    {Endpoint::Update, "KESTRAVO_UPDATE_URL", KV_UPDATE_URL},
    {Endpoint::TwitchIrc, "KESTRAVO_TWITCH_IRC_URL", "irc.chat.twitch.tv:6667"},
};

bool valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t len = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) { ++i; continue; }
    if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; }
    else return false;
    // A sequence cut short by the end of the text is refused before the loop below can read past
    // it.
    if (i + len > s.size()) return false;
    for (size_t k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Refuses overlong forms, surrogates and values beyond Unicode's range. The bytes C0 80 pass
    // the bit tests above with len 2 and cp 0, and fail here because 0 is below 0x80.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

// The configured text of one row: the environment's when set, non-empty and
// UTF-8; nothing when set but empty; else the built-in text (nothing if empty).
std::optional<std::string> configured(const EndpointInfo& row) {
  if (const char* value = std::getenv(std::string(row.env).c_str())) {
    std::string_view text(value);
    if (text.empty()) return std::nullopt;
    if (valid_utf8(text)) return std::string(text);
  }
  if (row.builtin.empty()) return std::nullopt;
  return std::string(row.builtin);
}

std::string not_configured(const EndpointInfo& row) { return fmt::format("{} is not configured", row.env); }

}  // namespace

std::span<const EndpointInfo> endpoint_table() { return kTable; }

const EndpointInfo& endpoint_info(Endpoint id) { return kTable[static_cast<size_t>(id)]; }

std::expected<std::string, std::string> endpoint_url(Endpoint id) {
  const EndpointInfo& row = endpoint_info(id);
  if (id == Endpoint::TwitchIrc) return std::unexpected(fmt::format("{} is not a web address", row.env));
  auto url = configured(row);
  if (!url) return std::unexpected(not_configured(row));
  // Trailing slashes come off only after the check, so that a path starting with a slash can be
  // appended without doubling it.
  if (auto ok = check_service_url(*url); !ok) return std::unexpected(fmt::format("{}: {}", row.env, ok.error()));
  while (url->ends_with('/')) url->pop_back();
  return *url;
}

std::expected<HostPort, std::string> twitch_irc_address() {
  const EndpointInfo& row = endpoint_info(Endpoint::TwitchIrc);
  auto text = configured(row);
  if (!text) return std::unexpected(not_configured(row));
  const auto bad = [&] { return std::unexpected(fmt::format("{}: expected host:port", row.env)); };
  // The last colon separates the port, since a bracketed IPv6 host has colons of its own:
  // "[::1]:6667" splits into "[::1]" and "6667", and the brackets come off below. Without
  // brackets, "::1:6667" is refused because its host part still holds a colon.
  const auto colon = text->rfind(':');
  if (colon == std::string::npos || colon == 0) return bad();
  std::string host = text->substr(0, colon);
  const std::string_view port_text = std::string_view(*text).substr(colon + 1);
  if (host.front() == '[') {
    if (host.size() < 3 || host.back() != ']') return bad();
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string::npos) {
    return bad();
  }
  if (host.find_first_of("/[]@ ") != std::string::npos) return bad();
  unsigned port = 0;
  auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  // from_chars stops at the first character that is no digit, so "6667x" is caught by comparing
  // end. The range test must come before the cast, which would turn 65537 into 1.
  if (ec != std::errc() || end != port_text.data() + port_text.size() || port == 0 || port > 65535) return bad();
  return HostPort{host, static_cast<std::uint16_t>(port)};
}

}  // namespace kv
