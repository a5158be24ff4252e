#pragma once
// Every remote service this program talks to, with its base address. Each
// address can be replaced from the environment by KESTRAVO_<NAME>_URL: a set,
// non-empty (UTF-8) value wins; a value set but empty means the service is not
// configured; an unset variable keeps the built-in address. Addresses are
// https://, or plain http:// only to a loopback host (tests point services at
// loopback fakes this way). Base addresses carry no trailing slash: the code of
// each service appends its fixed paths ("/token", "/youtube/v3/videos"...).
//
// The built-in addresses of the maker's backend, relay and product web site
// (the update endpoint) come with the build (CMake cache strings
// KV_BACKEND_URL, KV_RELAY_URL (read through env.h), KV_UPDATE_URL); empty =
// not configured. The environment rule is env_or_default's (env.h).
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kv {

enum class Endpoint {
  GoogleAccounts,   // Google's sign-in pages (OAuth authorization)
  GoogleToken,      // Google's OAuth token endpoint host ("/token")
  YoutubeApi,       // YouTube Data API and its upload endpoint
  TiktokAuth,       // TikTok's web sign-in page ("/v2/auth/authorize/")
  TiktokApi,        // TikTok's open API host ("/v2/...")
  Backend,          // the maker's backend
  Relay,            // the maker's relay (Kick chat counts, assistant bridge)
  ModelRepository,  // the public repository of the speech model
  Update,           // the product web site that serves "/downloads/latest.json"
  TwitchIrc,        // Twitch chat, plain IRC: host:port, not a URL
};

struct EndpointInfo {
  Endpoint id;
  std::string_view env;      // "KESTRAVO_GOOGLE_TOKEN_URL"
  std::string_view builtin;  // see endpoint_builtin
};

// The whole table, one row per Endpoint, in the order of the enum.
std::span<const EndpointInfo> endpoint_table();
const EndpointInfo& endpoint_info(Endpoint id);
// The address built into this program; nothing when the build supplied none.
std::optional<std::string> endpoint_builtin(Endpoint id);

// Whether an address is set at all (built in, or by the environment).
bool endpoint_configured(Endpoint id);

// The base address in use. The error (English) says the service is not
// configured or that the configured address is not acceptable; callers wrap it
// in their own Spanish text.
std::expected<std::string, std::string> endpoint_url(Endpoint id);

struct HostPort {
  std::string host;
  std::uint16_t port = 0;
};

// Twitch chat's host and port ("irc.chat.twitch.tv:6667" built in;
// KESTRAVO_TWITCH_IRC_URL replaces it with another host:port).
std::expected<HostPort, std::string> twitch_irc_address();

}  // namespace kv
