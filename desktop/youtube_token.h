#pragma once
// The YouTube account's access token and the reading of YouTube Data API
// replies, shared by the live-chat source and (later) publishing.
//
// Threads: any thread. youtube_access_token takes the YouTube token cache's
// lock only to copy the token; load_youtube_account takes the secrets store's
// lock.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/http_client.h"
#include "desktop/json_reader.h"

namespace kv {

struct AppState;

inline constexpr std::string_view kYouTubeConnectFirst = "Conecta tu cuenta de YouTube primero";
inline constexpr std::string_view kYouTubeSessionExpired = "La sesión de YouTube caducó. Vuelve a conectar la cuenta.";

// The stored account of the current profile ({channel, refresh_token} under
// the profile-scoped secret "youtube"); nothing when absent or unreadable.
struct YouTubeAccount {
  std::string channel;
  std::string refresh_token;
};
std::optional<YouTubeAccount> load_youtube_account();
// Reads the stored text as the account record (errors name "struct Account").
std::expected<YouTubeAccount, std::string> read_youtube_account(std::string_view text);

// The access token: the cached one while it is valid. Without a cached token:
// "Conecta tu cuenta de YouTube primero" when no account is stored, else the
// session-expired text (renewing with the refresh token comes with
// publishing).
std::expected<std::string, std::string> youtube_access_token(AppState& state);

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
