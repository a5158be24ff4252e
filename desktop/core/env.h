#pragma once
// Environment readers for values that replace built-in configuration. One
// rule for all: a variable that is unset (or not valid UTF-8) gives the
// default; set and non-empty gives its value exactly (no trimming); set but
// empty gives none: the value counts as not configured, whatever the
// default. The environment is read anew on every call. Any thread.
#include <optional>
#include <string>
#include <string_view>

namespace kv {

std::optional<std::string> env_or_default(std::string_view name, std::optional<std::string> fallback);

// The same rule, named after the service whose value they read.
std::optional<std::string> google_env_or_default(std::string_view name, std::optional<std::string> fallback);
std::optional<std::string> tiktok_env_or_default(std::string_view name, std::optional<std::string> fallback);
std::optional<std::string> relay_env_or_default(std::string_view name, std::optional<std::string> fallback);

// The built-in values supplied with the build (CMake cache strings
// KV_GOOGLE_CLIENT_ID, KV_GOOGLE_CLIENT_SECRET, KV_TIKTOK_CLIENT_KEY,
// KV_TIKTOK_CLIENT_SECRET, KV_RELAY_URL, KV_RELAY_KEY); none when the build
// gave an empty text.
std::optional<std::string> builtin_google_client_id();
std::optional<std::string> builtin_google_client_secret();
std::optional<std::string> builtin_tiktok_client_key();
std::optional<std::string> builtin_tiktok_client_secret();
std::optional<std::string> builtin_relay_url();
std::optional<std::string> builtin_relay_key();

// The effective values: the variable (KESTRAVO_GOOGLE_CLIENT_ID...) through
// its reader, with the built-in value as default.
std::optional<std::string> google_client_id();
std::optional<std::string> google_client_secret();
std::optional<std::string> tiktok_client_key();
std::optional<std::string> tiktok_client_secret();
std::optional<std::string> relay_url();
std::optional<std::string> relay_key();

}  // namespace kv
