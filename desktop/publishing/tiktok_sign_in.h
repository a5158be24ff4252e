#pragma once
// Connecting the profile's TikTok account: the browser sign-in with PKCE
// (the challenge as hex SHA-256) over the loopback redirect, the code
// exchange, the user's display name, the stored account and the cached
// token.
//
// Threads: tiktok_connect runs as a task (it waits for the browser on the
// blocking pool); tiktok_account anywhere.
#include <expected>
#include <optional>
#include <string>

namespace kv {

class AppHandle;
struct AppState;

// The display name, or the first failure's text: the credentials text, the
// listener's, "No pude abrir el navegador: {}", the redirect wait's, the
// token exchange's, the user information's (the envelope's texts), the
// secrets store's. The account is stored under the profile that was current
// when the sign-in began; nothing is stored or cached before the last steps.
std::expected<std::string, std::string> tiktok_connect(AppState& state, AppHandle& app);

// The stored account's display name; nothing without a readable account.
std::optional<std::string> tiktok_account();

}  // namespace kv
