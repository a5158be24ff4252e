#pragma once
// Connecting the user's YouTube channel: the browser sign-in to Google with
// PKCE (S256) over the loopback redirect, the code exchange, the channel
// lookup, the stored account of the current profile, and forgetting it.
//
// Threads: youtube_connect runs as a task (it waits for the browser on the
// blocking pool); youtube_channel and youtube_disconnect on any thread (the
// main thread in practice).
#include <expected>
#include <optional>
#include <string>

namespace kv {

class AppHandle;
struct AppState;

// The sign-in. Replies the channel title, or the first failure's text: the
// credentials text, the listener's, "No pude abrir el navegador: {}", the
// redirect wait's ("Inicio de sesión cancelado"...), Google's reply rule,
// "Google no devolvió un token de renovación", "Esta cuenta de Google no
// tiene canal de YouTube", the secrets store's. The account is stored under
// the profile that was current when the sign-in began; nothing is stored or
// cached before the last steps.
std::expected<std::string, std::string> youtube_connect(AppState& state, AppHandle& app);

// The stored account's channel title; nothing without a readable account.
std::optional<std::string> youtube_channel();

// Empties the YouTube token cache, then deletes the account; the delete's
// error text when it fails (the cache stays empty).
std::expected<void, std::string> youtube_disconnect(AppState& state);

}  // namespace kv
