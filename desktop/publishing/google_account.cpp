/*
 * Connects a YouTube channel to the current profile and reads or forgets that connection. The
 * sign-in runs as one chain: browser code, token exchange, channel lookup, secret saved, token
 * cached; the first failure ends it, so the account is written only when everything before it
 * succeeded. The secret holds the channel title and the refresh token, while the access token goes
 * to the cache in the shared state.
 */
#include "desktop/publishing/google_account.h"

#include <fmt/format.h>

#include "desktop/app_state.h"
#include "desktop/core/endpoints.h"
#include "desktop/core/json_writer.h"
#include "desktop/publishing/browser_sign_in.h"
#include "desktop/publishing/pkce.h"
#include "desktop/publishing/youtube_token.h"
#include "desktop/secrets/secret_store.h"
#include "engine/loopback_http/random_token.h"

namespace kv {

namespace {

constexpr std::string_view kScopes =
    "https://www.googleapis.com/auth/youtube.upload https://www.googleapis.com/auth/youtube.readonly "
    "https://www.googleapis.com/auth/youtube.force-ssl";

std::string write_account(std::string_view channel, std::string_view refresh_token) {
  std::string out;
  JsonWriter w(out);
  w.begin_object().key("channel").string(channel).key("refresh_token").string(refresh_token).end_object();
  return out;
}

// The channel title at items[0].snippet.title.
std::optional<std::string> channel_title(const JsonValue& reply) {
  const JsonValue* items = reply.is_object() ? reply.find("items") : nullptr;
  // A reply with an empty list is valid JSON for an account without a channel; it ends here as
  // nothing, which youtube_connect turns into its own error text.
  if (!items || !items->is_array() || items->items.empty()) return std::nullopt;
  const JsonValue& first = items->items.front();
  const JsonValue* snippet = first.is_object() ? first.find("snippet") : nullptr;
  const JsonValue* title = snippet && snippet->is_object() ? snippet->find("title") : nullptr;
  if (!title || !title->is_string()) return std::nullopt;
  return title->text;
}

}  // namespace

std::expected<std::string, std::string> youtube_connect(AppState& state, AppHandle& app) {
  auto client = google_client_credentials();
  if (!client) return std::unexpected(client.error());
  // The profile this sign-in belongs to, whatever happens while the browser
  // is open.
  const std::uint64_t generation = state.youtube_api.token_cache.generation();
  // Read once and used for both the secret and the cache, so a profile switch during the sign-in
  // cannot redirect the account to another client.
  const std::string account_name = youtube_account_name();

  // 48 bytes give 64 characters, within the 43 to 128 that PKCE allows. Only the challenge derived
  // from it passes through the browser; the verifier itself is first sent in the token exchange.
  const std::string verifier = random_token(48);
  const std::string challenge = pkce_challenge_s256(verifier);
  const std::string sign_in_state = random_token(16);
  auto accounts = endpoint_url(Endpoint::GoogleAccounts);
  if (!accounts) return std::unexpected(accounts.error());
  std::string redirect_uri;
  auto code = browser_sign_in(app, "Google", sign_in_state, [&](std::uint16_t port) {
    // Kept outside the callback because the exchange must send exactly the same redirect address
    // as the sign-in page, port included.
    redirect_uri = fmt::format("http://127.0.0.1:{}", port);
    // Offline access asks Google for a refresh token, and forcing the consent page makes it send
    // one again for an account that had already agreed.
    return fmt::format("{}/o/oauth2/v2/auth?{}", *accounts,
                       form_pairs({{"client_id", client->id},
                                   {"redirect_uri", redirect_uri},
                                   {"response_type", "code"},
                                   {"scope", kScopes},
                                   {"code_challenge", challenge},
                                   {"code_challenge_method", "S256"},
                                   {"state", sign_in_state},
                                   {"access_type", "offline"},
                                   {"prompt", "consent"}}));
  });
  if (!code) return std::unexpected(code.error());

  auto token_base = endpoint_url(Endpoint::GoogleToken);
  if (!token_base) return std::unexpected(token_base.error());
  HttpRequest exchange;
  exchange.method = "POST";
  exchange.url = *token_base + "/token";
  exchange.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  exchange.body = form_pairs({{"code", *code},
                              {"client_id", client->id},
                              {"client_secret", client->secret},
                              {"redirect_uri", redirect_uri},
                              {"grant_type", "authorization_code"},
                              {"code_verifier", verifier}});
  exchange.timeout = kGoogleRequestTimeout;
  auto exchanged = state.youtube_api.http.send(exchange);
  if (!exchanged) return std::unexpected(exchanged.error());
  auto token = google_token_reply(*exchanged);
  if (!token) return std::unexpected(token.error());
  // The refresh token is what the stored account is built on; an access token alone would stop
  // working after its expiry, so the sign-in fails instead.
  if (!token->refresh_token) return std::unexpected("Google no devolvió un token de renovación");

  auto api = endpoint_url(Endpoint::YoutubeApi);
  if (!api) return std::unexpected(api.error());
  HttpRequest lookup;
  lookup.url = *api + "/youtube/v3/channels?part=snippet&mine=true";
  // The new token is used directly, as nothing has been cached yet.
  lookup.headers.emplace_back("Authorization", "Bearer " + token->access_token);
  auto looked_up = state.youtube_api.http.send(lookup);
  if (!looked_up) return std::unexpected(looked_up.error());
  auto channels = youtube_api_response(*looked_up);
  if (!channels) return std::unexpected(channels.error());
  auto title = channel_title(*channels);
  if (!title) return std::unexpected("Esta cuenta de Google no tiene canal de YouTube");

  // Saved before the token is cached, so a failed save leaves the cache without a token for an
  // account that was not stored.
  if (auto saved = secret_set(account_name, write_account(*title, *token->refresh_token)); !saved)
    return std::unexpected(saved.error());
  // Takes the generation and name read before the browser opened, not the ones current now.
  store_youtube_token(state, account_name, generation, std::move(token->access_token), token->expires_in,
                      /*signed_in=*/true);
  return std::move(*title);
}

std::optional<std::string> youtube_channel() {
  auto account = load_youtube_account();
  if (!account) return std::nullopt;
  return std::move(account->channel);
}

std::expected<void, std::string> youtube_disconnect(AppState& state) {
  state.youtube_api.token_cache.clear();
  return secret_delete(youtube_account_name());
}

}  // namespace kv
