/*
 * Supplies a usable access token for the current profile's YouTube account and turns Google's
 * replies into values or texts to show. youtube_access_token ties the parts together: it asks the
 * token cache in AppState first, and on a miss loads the stored account, posts its refresh token
 * to the token endpoint and reads the answer with google_token_reply. The cache generation and
 * account name read at the start travel to store_youtube_token, so a renewal that was overtaken is
 * not cached. Failures travel back as text in std::unexpected, with youtube_api_error wording
 * those that come from an HTTP status.
 */
#include "desktop/publishing/youtube_token.h"

#include <algorithm>
#include <cctype>
#include <limits>

#include <fmt/format.h>

#include "desktop/app_state.h"
#include "desktop/core/endpoints.h"
#include "desktop/core/env.h"
#include "desktop/profiles/profiles.h"
#include "desktop/secrets/secret_store.h"
#include "engine/base/utf8.h"

namespace kv {

// A repeated key fails the whole record, while an unknown key that appears once is ignored.
std::expected<YouTubeAccount, std::string> read_youtube_account(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed) return std::unexpected(parsed.error());
  if (!parsed->is_object()) return std::unexpected(invalid_type(*parsed, "struct Account"));
  if (parsed->has_duplicate_keys()) return std::unexpected("duplicate field in struct Account");
  YouTubeAccount account;
  // Each key is paired with the field it fills, so the first problem in this order is the one
  // reported: with both keys missing the error names `channel`.
  for (auto [key, field] :
       {std::pair{"channel", &account.channel}, std::pair{"refresh_token", &account.refresh_token}}) {
    const JsonValue* value = parsed->find(key);
    if (!value) return std::unexpected(fmt::format("missing field `{}`", key));
    auto text_value = json_string(*value);
    if (!text_value) return std::unexpected(text_value.error());
    *field = std::move(*text_value);
  }
  return account;
}

std::string youtube_account_name() { return profile_scoped_name("youtube"); }

std::optional<YouTubeAccount> load_youtube_account() { return load_youtube_account(youtube_account_name()); }

// An absent secret and one that does not read as an account give the same empty result; the
// reader's reason is dropped. youtube_access_token therefore answers both with
// kYouTubeConnectFirst.
std::optional<YouTubeAccount> load_youtube_account(std::string_view secret_name) {
  auto stored = secret_get(secret_name);
  if (!stored) return std::nullopt;
  auto account = read_youtube_account(*stored);
  if (!account) return std::nullopt;
  return std::move(*account);
}

namespace {

// Handles two error shapes. {"error":{"message":"m"}} gives "m"; in
// {"error":"e","error_description":"d"} the error is a string, so the first branch is passed over
// and the result is "d". Without either text the body itself is returned, so a reply that is not
// JSON still shows something.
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
  // Bytes that are not UTF-8 are read as the replacement character.
  std::string message = error_message(lossy_utf8(body));
  // A 401 gets its fixed text whatever the message says. For a 403 the quota test comes before the
  // permission test, so a message containing both "quota" and "scope" is reported as quota.
  if (status == 401) return std::string(kYouTubeSessionExpired);
  if (status == 403 && message.find("quota") != std::string::npos)
    return "Se agotó la cuota diaria de la API de YouTube";
  if (status == 403 &&
      (message.find("insufficient") != std::string::npos || message.find("scope") != std::string::npos))
    return "Falta un permiso nuevo de YouTube: desconecta y vuelve a conectar tu canal.";
  return fmt::format("YouTube respondió {}: {}", http_status_with_reason(status), message);
}

std::expected<JsonValue, std::string> youtube_api_response(const HttpResponse& response) {
  // The status is judged before the body is parsed, so an error reply that is not JSON is reported
  // with its status and not as a decoding failure.
  if (response.status < 200 || response.status > 299)
    return std::unexpected(youtube_api_error(response.status, response.body));
  auto parsed = parse_json(response.body);
  if (!parsed) return std::unexpected(fmt::format("error decoding response body: {}", parsed.error()));
  return std::move(*parsed);
}

std::expected<GoogleClient, std::string> google_client_credentials() {
  auto id = google_client_id();
  auto secret = google_client_secret();
  if (!id || !secret) return std::unexpected(std::string(kGoogleNotConfigured));
  return GoogleClient{std::move(*id), std::move(*secret)};
}

namespace {

// Required fields are checked in order, access_token and then expires_in, and keys other than the
// three listed are ignored, even when repeated.
std::expected<TokenResponse, std::string> read_token_response(std::string_view body) {
  auto parsed = parse_json(body);
  if (!parsed) return std::unexpected(parsed.error());
  if (!parsed->is_object()) return std::unexpected(invalid_type(*parsed, "struct TokenResponse"));
  for (std::string_view key : {"access_token", "expires_in", "refresh_token"}) {
    // The members are counted directly because find hands back a single match and would hide a
    // repeat.
    auto times = std::count_if(parsed->members.begin(), parsed->members.end(),
                               [&](const auto& member) { return member.key == key; });
    if (times > 1) return std::unexpected(fmt::format("duplicate field `{}`", key));
  }
  TokenResponse token;
  const JsonValue* access = parsed->find("access_token");
  if (!access) return std::unexpected("missing field `access_token`");
  auto access_text = json_string(*access);
  if (!access_text) return std::unexpected(access_text.error());
  token.access_token = std::move(*access_text);
  const JsonValue* expires = parsed->find("expires_in");
  if (!expires) return std::unexpected("missing field `expires_in`");
  auto seconds = json_u64(*expires);
  if (!seconds) return std::unexpected(seconds.error());
  token.expires_in = *seconds;
  // A missing refresh_token and an explicit null both leave the optional empty, which is normal
  // for a renewal; a value of another kind goes through json_string and can fail the whole reply.
  if (const JsonValue* refresh = parsed->find("refresh_token"); refresh && !refresh->is_null()) {
    auto refresh_text = json_string(*refresh);
    if (!refresh_text) return std::unexpected(refresh_text.error());
    token.refresh_token = std::move(*refresh_text);
  }
  return token;
}

}  // namespace

std::expected<TokenResponse, std::string> google_token_reply(const HttpResponse& response) {
  if (response.status < 200 || response.status > 299)
    return std::unexpected(youtube_api_error(response.status, response.body));
  auto token = read_token_response(response.body);
  if (!token) return std::unexpected(fmt::format("error decoding response body: {}", token.error()));
  return token;
}

bool store_youtube_token(AppState& state, std::string_view account, std::uint64_t generation, std::string token,
                         std::uint64_t expires_in, bool signed_in) {
  // Beyond any real lifetime; keeps the conversion from overflowing.
  constexpr std::uint64_t kLongest = std::numeric_limits<std::int32_t>::max();
  // The limit is applied while the number is still unsigned 64-bit: 3599 stays 3599, while 2^64-1
  // becomes 2147483647 seconds.
  const std::chrono::seconds lifetime(std::min(expires_in, kLongest));
  TokenCache& cache = state.youtube_api.token_cache;
  return signed_in ? cache.store_signed_in(account, generation, std::move(token), lifetime)
                   : cache.store_for(account, generation, std::move(token), lifetime);
}

// Name and generation are read at the moment of the store, so an emptying of the cache before this
// call goes unnoticed. Code that waits on the network before storing needs the other overload,
// with a generation read beforehand.
void store_youtube_token(AppState& state, std::string token, std::uint64_t expires_in) {
  store_youtube_token(state, youtube_account_name(), state.youtube_api.token_cache.generation(), std::move(token),
                      expires_in);
}

std::expected<std::string, std::string> youtube_access_token(AppState& state) {
  // The generation first, then the account: a switch after this point makes
  // the store below a no-op.
  const std::uint64_t generation = state.youtube_api.token_cache.generation();
  const std::string name = youtube_account_name();
  // The lookup is by account name, so another profile's token does not count as a hit. A hit
  // returns before the secret store or the network is touched.
  if (auto token = state.youtube_api.token_cache.get_for(name)) return std::move(*token);
  auto account = load_youtube_account(name);
  if (!account) return std::unexpected(std::string(kYouTubeConnectFirst));
  auto client = google_client_credentials();
  if (!client) return std::unexpected(client.error());
  auto base = endpoint_url(Endpoint::GoogleToken);
  if (!base) return std::unexpected(base.error());

  HttpRequest request;
  request.method = "POST";
  request.url = *base + "/token";
  request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  // Encoding matters here because a refresh token may hold reserved characters: a "/" travels as
  // "%2F".
  request.body = form_pairs({{"client_id", client->id},
                             {"client_secret", client->secret},
                             {"refresh_token", account->refresh_token},
                             {"grant_type", "refresh_token"}});
  request.timeout = kGoogleRequestTimeout;
  auto response = state.youtube_api.http.send(request);
  if (!response) return std::unexpected(response.error());
  auto token = google_token_reply(*response);
  if (!token) return std::unexpected(token.error());
  // A new refresh token in the reply is not kept: the stored account stays.
  store_youtube_token(state, name, generation, token->access_token, token->expires_in);
  // The store above was given a copy, so the token can be moved out here. Its result is ignored on
  // purpose of this return: the caller gets the token even when the cache declined it.
  return std::move(token->access_token);
}

// Works byte by byte, so a UTF-8 character becomes one escape per byte: "ñ" gives "%C3%B1".
std::string form_encode(std::string_view text) {
  std::string out;
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    // The unsigned value is needed because isalnum is undefined for negative arguments, and the
    // 0x80 test keeps a locale from letting bytes outside ASCII through unescaped.
    if ((b < 0x80 && std::isalnum(b)) || c == '*' || c == '-' || c == '.' || c == '_') {
      out += c;
    } else if (c == ' ') {
      out += '+';
    } else {
      // Two digits are forced, so a line feed becomes "%0A" and not "%A".
      out += fmt::format("%{:02X}", b);
    }
  }
  return out;
}

std::string form_pairs(std::initializer_list<std::pair<std::string_view, std::string_view>> pairs) {
  std::string out;
  for (const auto& [key, value] : pairs) {
    // After the first pair the output holds at least "=", even if key and value are empty, so
    // testing for emptiness is enough to place the separators. An empty list gives an empty
    // string.
    if (!out.empty()) out += '&';
    out += form_encode(key);
    out += '=';
    out += form_encode(value);
  }
  return out;
}

}  // namespace kv
