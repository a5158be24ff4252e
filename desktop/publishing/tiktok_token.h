#pragma once
// The TikTok account of the current profile and its access token: the client
// credentials, the token exchange (TikTok's token endpoint with a client
// secret, the maker's backend without one), the stored account, and the
// cached access token with its renewal.
//
// Threads: any thread but the main one for the calls that reach the network
// (tiktok_token_request, tiktok_access_token); the others anywhere.
// Renewals of one account run one at a time: TikTok hands out a new refresh
// token with each, so two at once could leave the older one stored.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kv {

struct AppState;

inline constexpr std::string_view kTikTokNotConfigured = "TikTok aún no está configurado: falta la app de desarrollador.";
inline constexpr std::string_view kTikTokConnectFirst = "Conecta tu cuenta de TikTok primero";
inline constexpr std::string_view kTikTokSessionExpired = "La sesión de TikTok caducó. Vuelve a conectar la cuenta.";

struct TikTokClient {
  std::string key;
  std::optional<std::string> secret;  // none: exchanges go through the maker's backend
};
// KESTRAVO_TIKTOK_CLIENT_KEY / _SECRET over the built-in values, read afresh
// on every call; kTikTokNotConfigured without a client key.
std::expected<TikTokClient, std::string> tiktok_client_credentials();

struct TikTokToken {
  std::string access_token;
  std::int64_t expires_in = 0;  // seconds; below zero counts as zero
  std::string refresh_token;
};
// Reads a reply body as a token reply: an object with access_token,
// expires_in and refresh_token (all required), nothing after it.
std::expected<TikTokToken, std::string> read_tiktok_token(std::string_view body);

using FormPairs = std::initializer_list<std::pair<std::string_view, std::string_view>>;
// POSTs the form (client_key, client_secret, then `pairs` to TikTok's
// "/v2/oauth/token/" with a secret; `pairs` alone to the backend's
// "/functions/v1/tiktok-token" without). The status is not looked at: a token
// reply is the answer; "error":"invalid_grant" is kTikTokSessionExpired;
// anything else "TikTok no aceptó el inicio de sesión: {}" with the
// error_description, or the body with its token values shown as "***". No
// value of the form (code, verifier, refresh token, secret) is ever quoted.
std::expected<TikTokToken, std::string> tiktok_token_request(AppState& state, const TikTokClient& client,
                                                             FormPairs pairs);

struct TikTokAccount {
  std::string name;  // display name at sign-in
  std::string refresh_token;
};
// "tiktok", or "tiktok@{profile id}" while a client profile is current.
std::string tiktok_account_name();
std::optional<TikTokAccount> load_tiktok_account();
std::optional<TikTokAccount> load_tiktok_account(std::string_view secret_name);
// Writes the account under its secret name: the secrets store's text on failure.
std::expected<void, std::string> save_tiktok_account(std::string_view secret_name, const TikTokAccount& account);

// Caches `account`'s token (the rule of the YouTube cache), unless the cache
// was emptied since `generation` was read. A token from a sign-in
// (`signed_in`) also starts a new generation: a renewal begun before it, with
// the previous account, is not cached.
bool store_tiktok_token(AppState& state, std::string_view account, std::uint64_t generation, std::string token,
                        std::int64_t expires_in, bool signed_in = false);

// The cached token while it is valid and belongs to the current profile's
// account; otherwise a renewal with the stored refresh token, whose new
// refresh token is saved only while the stored account is still the one
// renewed (not disconnected, not replaced by a new sign-in), and whose token
// is cached only when no disconnect or profile switch came in between.
// Callers that find a renewal of the same account under way wait for its
// answer instead of starting another.
std::expected<std::string, std::string> tiktok_access_token(AppState& state);
// How many callers are waiting for a renewal that another caller started
// (tests wait for it to order their races).
std::size_t tiktok_renewal_waiters();

// Empties the TikTok token cache and deletes the current profile's account:
// the delete's error text when it fails (the cache stays empty).
std::expected<void, std::string> tiktok_disconnect(AppState& state);

// Saves an account from a sign-in (see tiktok_connect), under the lock that
// keeps a renewal from writing over it.
std::expected<void, std::string> save_signed_in_tiktok_account(std::string_view secret_name,
                                                                const TikTokAccount& account);

// `text` with every value of `secrets` (four characters or more) replaced by
// "***".
std::string redact(std::string text, std::initializer_list<std::string_view> secrets);

}  // namespace kv
