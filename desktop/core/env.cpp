/*
 * Reads the client credentials and relay settings, letting an environment variable replace the
 * value compiled in. The effective readers at the end pass a built-in value as the fallback
 * through a service-named wrapper to env_or_default, where the rule is applied. An empty macro
 * becomes nullopt in builtin(), so callers have a single form of "not configured" to test for.
 */
#include "desktop/core/env.h"

#include <cstdlib>

#include "desktop/core/json_writer.h"

#ifndef KV_GOOGLE_CLIENT_ID
#define KV_GOOGLE_CLIENT_ID ""
#endif
#ifndef KV_GOOGLE_CLIENT_SECRET
#define KV_GOOGLE_CLIENT_SECRET ""
#endif
#ifndef KV_TIKTOK_CLIENT_KEY
#define KV_TIKTOK_CLIENT_KEY ""
#endif
#ifndef KV_TIKTOK_CLIENT_SECRET
#define KV_TIKTOK_CLIENT_SECRET ""
#endif
#ifndef KV_RELAY_URL
#define KV_RELAY_URL ""
#endif
#ifndef KV_RELAY_KEY
#define KV_RELAY_KEY ""
#endif

namespace kv {

std::optional<std::string> env_or_default(std::string_view name, std::optional<std::string> fallback) {
  // getenv needs a terminated string, which a string_view does not promise, hence the temporary
  // copy.
  const char* value = std::getenv(std::string(name).c_str());
  // This test comes before the empty one: unreadable text falls back to the default, whereas an
  // empty value switches the default off.
  if (!value || !is_valid_utf8(value)) return fallback;
  if (*value == '\0') return std::nullopt;
  // Returns a copy, because the storage behind getenv can change when the environment is modified.
  return std::string(value);
}

std::optional<std::string> google_env_or_default(std::string_view name, std::optional<std::string> fallback) {
  return env_or_default(name, std::move(fallback));
}

std::optional<std::string> tiktok_env_or_default(std::string_view name, std::optional<std::string> fallback) {
  return env_or_default(name, std::move(fallback));
}

std::optional<std::string> relay_env_or_default(std::string_view name, std::optional<std::string> fallback) {
  return env_or_default(name, std::move(fallback));
}

namespace {
std::optional<std::string> builtin(const char* value) {
  // Turning empty text into nullopt here keeps an unconfigured build from handing out an empty
  // credential as if it were real.
  if (*value == '\0') return std::nullopt;
  return std::string(value);
}
}  // namespace

std::optional<std::string> builtin_google_client_id() { return builtin(KV_GOOGLE_CLIENT_ID); }
std::optional<std::string> builtin_google_client_secret() { return builtin(KV_GOOGLE_CLIENT_SECRET); }
std::optional<std::string> builtin_tiktok_client_key() { return builtin(KV_TIKTOK_CLIENT_KEY); }
std::optional<std::string> builtin_tiktok_client_secret() { return builtin(KV_TIKTOK_CLIENT_SECRET); }
// Also the source of the relay address in endpoints.cpp, whose table row is empty.
std::optional<std::string> builtin_relay_url() { return builtin(KV_RELAY_URL); }
std::optional<std::string> builtin_relay_key() { return builtin(KV_RELAY_KEY); }

std::optional<std::string> google_client_id() {
  return google_env_or_default("KESTRAVO_GOOGLE_CLIENT_ID", builtin_google_client_id());
}
std::optional<std::string> google_client_secret() {
  return google_env_or_default("KESTRAVO_GOOGLE_CLIENT_SECRET", builtin_google_client_secret());
}
std::optional<std::string> tiktok_client_key() {
  return tiktok_env_or_default("KESTRAVO_TIKTOK_CLIENT_KEY", builtin_tiktok_client_key());
}
std::optional<std::string> tiktok_client_secret() {
  return tiktok_env_or_default("KESTRAVO_TIKTOK_CLIENT_SECRET", builtin_tiktok_client_secret());
}
// Returns the text as configured. endpoint_url(Endpoint::Relay) starts from the same value but
// also checks the scheme and strips trailing slashes.
std::optional<std::string> relay_url() { return relay_env_or_default("KESTRAVO_RELAY_URL", builtin_relay_url()); }
std::optional<std::string> relay_key() { return relay_env_or_default("KESTRAVO_RELAY_KEY", builtin_relay_key()); }

}  // namespace kv
