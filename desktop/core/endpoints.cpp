/*
 * Resolves the address of each remote service from the environment or the built-in table, and
 * checks it before use. configured() picks the text for a row; endpoint_url then validates it as a
 * web address, while twitch_irc_address splits it into host and port. Nothing is cached, so a
 * changed variable takes effect on the next call.
 */
#include "desktop/core/endpoints.h"

#include <charconv>
#include <optional>

#include <fmt/format.h>

#include "desktop/core/env.h"
#include "desktop/core/http_client.h"

// Supplied by the build (see CMakeLists.txt); empty when not configured. The
// relay's built-in address is env.h's, shared with the relay key.
#ifndef KV_BACKEND_URL
#define KV_BACKEND_URL ""
#endif
#ifndef KV_UPDATE_URL
#define KV_UPDATE_URL ""
#endif

namespace kv {

namespace {

// Rows must stay in the order of the enum, because endpoint_info uses the enum value as the index.
constexpr EndpointInfo kTable[] = {
    {Endpoint::GoogleAccounts, "KESTRAVO_GOOGLE_ACCOUNTS_URL", "https://accounts.google.com"},
    {Endpoint::GoogleToken, "KESTRAVO_GOOGLE_TOKEN_URL", "https://oauth2.googleapis.com"},
    {Endpoint::YoutubeApi, "KESTRAVO_YOUTUBE_API_URL", "https://www.googleapis.com"},
    {Endpoint::TiktokAuth, "KESTRAVO_TIKTOK_AUTH_URL", "https://www.tiktok.com"},
    {Endpoint::TiktokApi, "KESTRAVO_TIKTOK_API_URL", "https://open.tiktokapis.com"},
    {Endpoint::Backend, "KESTRAVO_BACKEND_URL", KV_BACKEND_URL},
    {Endpoint::Relay, "KESTRAVO_RELAY_URL", ""},  // builtin_relay_url()
    {Endpoint::ModelRepository, "KESTRAVO_MODEL_REPOSITORY_URL", "https://huggingface.co"},
    {Endpoint::Update, "KESTRAVO_UPDATE_URL", KV_UPDATE_URL},
    {Endpoint::TwitchIrc, "KESTRAVO_TWITCH_IRC_URL", "irc.chat.twitch.tv:6667"},
};

// The configured text of one row by the rule of env.h: the environment's
// value when set and non-empty, nothing when set but empty, else the
// built-in text (nothing when the build gave none).
std::optional<std::string> configured(const EndpointInfo& row) {
  return env_or_default(row.env, endpoint_builtin(row.id));
}

// Names the environment variable, which tells the reader what to set.
std::string not_configured(const EndpointInfo& row) { return fmt::format("{} is not configured", row.env); }

}  // namespace

std::span<const EndpointInfo> endpoint_table() { return kTable; }

const EndpointInfo& endpoint_info(Endpoint id) { return kTable[static_cast<size_t>(id)]; }

std::optional<std::string> endpoint_builtin(Endpoint id) {
  // The relay's row holds an empty text, so without this branch its built-in address would count
  // as missing.
  if (id == Endpoint::Relay) return builtin_relay_url();
  const std::string_view text = endpoint_info(id).builtin;
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

// True means only that some text is present; endpoint_url can still reject that text.
bool endpoint_configured(Endpoint id) { return configured(endpoint_info(id)).has_value(); }

std::expected<std::string, std::string> endpoint_url(Endpoint id) {
  const EndpointInfo& row = endpoint_info(id);
  if (id == Endpoint::TwitchIrc) return std::unexpected(fmt::format("{} is not a web address", row.env));
  auto url = configured(row);
  if (!url) return std::unexpected(not_configured(row));
  // The check also covers built-in addresses. The variable's name is put in front of the reason,
  // since the checker knows only the address.
  if (auto ok = check_service_url(*url); !ok) return std::unexpected(fmt::format("{}: {}", row.env, ok.error()));
  while (url->ends_with('/')) url->pop_back();
  return *url;
}

std::expected<HostPort, std::string> twitch_irc_address() {
  const EndpointInfo& row = endpoint_info(Endpoint::TwitchIrc);
  auto text = configured(row);
  if (!text) return std::unexpected(not_configured(row));
  const auto bad = [&] { return std::unexpected(fmt::format("{}: expected host:port", row.env)); };
  // The last colon separates the port, because an IPv6 host contains colons itself. A text that
  // starts with its only colon has no host and is refused.
  const auto colon = text->rfind(':');
  if (colon == std::string::npos || colon == 0) return bad();
  std::string host = text->substr(0, colon);
  const std::string_view port_text = std::string_view(*text).substr(colon + 1);
  // IPv6 hosts must be in brackets, which are removed here: "[::1]:6667" gives host "::1" and port
  // 6667. The size test refuses "[]".
  if (host.front() == '[') {
    if (host.size() < 3 || host.back() != ']') return bad();
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string::npos) {
    // Without brackets, a further colon makes it unclear where the host ends, so "::1:6667" is
    // refused.
    return bad();
  }
  if (host.find_first_of("/[]@ ") != std::string::npos) return bad();
  unsigned port = 0;
  auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  // The whole text must be a number from 1 to 65535: "6667x" leaves a rest, an empty port gives a
  // conversion error, and 70000 is out of range.
  if (ec != std::errc() || end != port_text.data() + port_text.size() || port == 0 || port > 65535) return bad();
  return HostPort{host, static_cast<std::uint16_t>(port)};
}

}  // namespace kv
