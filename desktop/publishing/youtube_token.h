#pragma once
// The YouTube account's access token and the reading of Google's replies
// (OAuth token endpoint and YouTube Data API), shared by the live-chat source
// and publishing.
//
// Threads: any thread. The YouTube token cache's lock is taken only to copy or
// replace the token, never across the renewal request; load_youtube_account
// takes the secrets store's lock.
#include <chrono>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "desktop/core/http_client.h"
#include "desktop/core/json_reader.h"

namespace kv {

struct AppState;

inline constexpr std::string_view kYouTubeConnectFirst = "Conecta tu cuenta de YouTube primero";
inline constexpr std::string_view kYouTubeSessionExpired = "La sesión de YouTube caducó. Vuelve a conectar la cuenta.";
inline constexpr std::string_view kGoogleNotConfigured =
    "YouTube aún no está configurado: falta el cliente OAuth de Google.";

// The stored account of the current profile ({channel, refresh_token} under
// the profile-scoped secret "youtube"); nothing when absent or unreadable.
struct YouTubeAccount {
  std::string channel;
  std::string refresh_token;
};
std::optional<YouTubeAccount> load_youtube_account();
// The account stored under this secret name.
std::optional<YouTubeAccount> load_youtube_account(std::string_view secret_name);
// The secret name of the current profile's account: "youtube", or
// "youtube@{profile id}" while a client profile is current.
std::string youtube_account_name();
// Reads the stored text as the account record (errors name "struct Account").
std::expected<YouTubeAccount, std::string> read_youtube_account(std::string_view text);

// The Google OAuth client of this build (KESTRAVO_GOOGLE_CLIENT_ID and
// KESTRAVO_GOOGLE_CLIENT_SECRET over the built-in values); kGoogleNotConfigured
// when either is missing.
struct GoogleClient {
  std::string id;
  std::string secret;
};
std::expected<GoogleClient, std::string> google_client_credentials();

// Google's OAuth token reply.
struct TokenResponse {
  std::string access_token;
  std::uint64_t expires_in = 0;  // seconds
  std::optional<std::string> refresh_token;
};
// A reply of Google's token endpoint: 2xx read as a TokenResponse ("error
// decoding response body: ..." when it does not read), else youtube_api_error.
std::expected<TokenResponse, std::string> google_token_reply(const HttpResponse& response);

// Caches `account`'s access token until its lifetime less 60 s has passed,
// unless the cache was emptied since `generation` was read (false then).
// A token from a sign-in (`signed_in`) also starts a new generation: a
// renewal begun before it, with the previous account, is not cached.
bool store_youtube_token(AppState& state, std::string_view account, std::uint64_t generation, std::string token,
                         std::uint64_t expires_in, bool signed_in = false);
// The same for the current profile's account, now.
void store_youtube_token(AppState& state, std::string token, std::uint64_t expires_in);

// The access token: the cached one while it is valid; otherwise a renewal
// with the current profile's stored refresh token at Google's token endpoint
// ("Conecta tu cuenta de YouTube primero" without an account, the
// configuration text without an OAuth client, the reply rule's texts), cached
// and answered. A refresh token in the reply is not stored. Concurrent callers
// may each renew; the last store wins. The token is cached only for the
// account it was renewed for, and not at all when a disconnect or a profile
// switch emptied the cache while the renewal ran.
std::expected<std::string, std::string> youtube_access_token(AppState& state);

inline constexpr std::chrono::seconds kGoogleRequestTimeout{30};

// Query and form values encoded as an HTML form does ("a,b" -> "a%2Cb",
// " " -> "+").
std::string form_encode(std::string_view text);
// Pairs joined as a form body or query: "a=1&b=x+y".
std::string form_pairs(std::initializer_list<std::pair<std::string_view, std::string_view>> pairs);

// The error text of a reply outside 200..299: 401 expired session, 403 with
// "quota" / "insufficient" or "scope" in the message, else
// "YouTube respondió {status text}: {message}". The message is error.message,
// else error_description, else the body itself.
std::string youtube_api_error(long status, std::string_view body);

// A reply of the YouTube Data API: 2xx gives the body read strictly as JSON
// ("error decoding response body: ..." when it does not read); any other
// status gives youtube_api_error.
std::expected<JsonValue, std::string> youtube_api_response(const HttpResponse& response);

}  // namespace kv
