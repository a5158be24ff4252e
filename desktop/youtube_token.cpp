/*
 * Reads the stored YouTube account, picks the access token, and turns HTTP replies into JSON or an
 * error text. Failures travel as std::unexpected strings, except in load_youtube_account, which
 * drops the reason. A reply enters at youtube_api_response; outside 2xx it passes to
 * youtube_api_error, where error_message digs out the wording and the status chooses the final
 * text. No state is kept here: the token comes from AppState's cache, the account from the secret
 * store.
 */
#include "desktop/youtube_token.h"

#include <fmt/format.h>

#include "desktop/app_state.h"
#include "desktop/profiles/profiles.h"
#include "desktop/secrets/secret_store.h"
#include "engine/utf8.h"

namespace kv {

std::expected<YouTubeAccount, std::string> read_youtube_account(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed) return std::unexpected(parsed.error());
  if (!parsed->is_object()) return std::unexpected(invalid_type(*parsed, "struct Account"));
  if (parsed->has_duplicate_keys()) return std::unexpected("duplicate field in struct Account");
  YouTubeAccount account;
  // Pairs each key with the member it fills, so the first bad field in this order is the one
  // reported: {} gives "missing field `channel`". Other keys are not looked up.
  for (auto [key, field] : {std::pair{"channel", &account.channel}, std::pair{"refresh_token", &account.refresh_token}}) {
    const JsonValue* value = parsed->find(key);
    if (!value) return std::unexpected(fmt::format("missing field `{}`", key));
    auto text_value = json_string(*value);
    if (!text_value) return std::unexpected(text_value.error());
    *field = std::move(*text_value);
  }
  return account;
}

std::optional<YouTubeAccount> load_youtube_account() {
  auto stored = secret_get(profile_scoped_name("youtube"));
  if (!stored) return std::nullopt;
  auto account = read_youtube_account(*stored);
  if (!account) return std::nullopt;
  return std::move(*account);
}

std::expected<std::string, std::string> youtube_access_token(AppState& state) {
  if (auto token = state.youtube_api.token_cache.get()) return std::move(*token);
  // The account is loaded only to choose between the two error texts; its refresh token is not
  // used here.
  if (!load_youtube_account()) return std::unexpected(std::string(kYouTubeConnectFirst));
  return std::unexpected(std::string(kYouTubeSessionExpired));
}

namespace {

std::string status_with_reason(long status) {
  std::string text = http_status_text(status);
  // The shared helper gives the bare number when it knows no phrase.
  if (text == fmt::format("{}", status)) text += " <unknown status code>";
  return text;
}

// Falls through from the most specific text to the raw body. With
// {"error":"x","error_description":"y"} the error is a string, not an object, so the result is
// "y".
std::string error_message(std::string_view body) {
  auto parsed = parse_json(body);
  if (parsed && parsed->is_object()) {
    if (const JsonValue* error = parsed->find("error"); error && error->is_object())
      if (const JsonValue* message = error->find("message"); message && message->is_string()) return message->text;
    if (const JsonValue* description = parsed->find("error_description"); description && description->is_string())
      return description->text;
  }
  return std::string(body);
}

}  // namespace

std::string youtube_api_error(long status, std::string_view body) {
  // A body that is not text counts as empty.
  std::string message = error_message(is_valid_utf8(body) ? body : std::string_view{});
  if (status == 401) return std::string(kYouTubeSessionExpired);
  // Both 403 searches are case-sensitive, and quota wins when a message also mentions a scope.
  if (status == 403 && message.find("quota") != std::string::npos)
    return "Se agotó la cuota diaria de la API de YouTube";
  if (status == 403 && (message.find("insufficient") != std::string::npos || message.find("scope") != std::string::npos))
    return "Falta un permiso nuevo de YouTube: desconecta y vuelve a conectar tu canal.";
  return fmt::format("YouTube respondió {}: {}", status_with_reason(status), message);
}

std::expected<JsonValue, std::string> youtube_api_response(const HttpResponse& response) {
  // The status is judged before the body is parsed, so a failed reply with an HTML body still
  // reports its status.
  if (response.status < 200 || response.status > 299)
    return std::unexpected(youtube_api_error(response.status, response.body));
  auto parsed = parse_json(response.body);
  if (!parsed) return std::unexpected(fmt::format("error decoding response body: {}", parsed.error()));
  return std::move(*parsed);
}

}  // namespace kv
