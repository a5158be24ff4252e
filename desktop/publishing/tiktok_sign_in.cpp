/*
 * Connects a TikTok account through an OAuth sign-in with PKCE: it opens the authorize page in the
 * browser, trades the returned code for tokens, asks the API for the display name and stores the
 * outcome. The verifier, the state and the redirect address belong to one attempt, so they live as
 * locals that its steps share. The secret store is written first and the token cache after it,
 * both only once every network step has succeeded.
 */
#include "desktop/publishing/tiktok_sign_in.h"

#include <fmt/format.h>

#include "desktop/app_state.h"
#include "desktop/core/endpoints.h"
#include "desktop/publishing/browser_sign_in.h"
#include "desktop/publishing/pkce.h"
#include "desktop/publishing/tiktok_api.h"
#include "desktop/publishing/tiktok_token.h"
#include "desktop/publishing/youtube_token.h"
#include "engine/loopback_http/random_token.h"

namespace kv {

std::expected<std::string, std::string> tiktok_connect(AppState& state, AppHandle& app) {
  auto client = tiktok_client_credentials();
  if (!client) return std::unexpected(client.error());
  // The profile this sign-in belongs to, whatever happens while the browser
  // is open.
  const std::uint64_t generation = state.tiktok_api.token_cache.generation();
  const std::string account_name = tiktok_account_name();

  const std::string verifier = random_token(48);
  const std::string challenge = pkce_challenge_hex(verifier);
  const std::string sign_in_state = random_token(16);
  auto auth = endpoint_url(Endpoint::TiktokAuth);
  if (!auth) return std::unexpected(auth.error());
  // Filled in by the callback, since the loopback port is known only there. The code exchange
  // repeats the same string, because OAuth wants the redirect address of both requests to match.
  std::string redirect_uri;
  auto code = browser_sign_in(app, "TikTok", sign_in_state, [&](std::uint16_t port) {
    redirect_uri = fmt::format("http://127.0.0.1:{}/callback/", port);
    return fmt::format("{}/v2/auth/authorize/?{}", *auth,
                       form_pairs({{"client_key", client->key},
                                   {"scope", "user.info.basic,video.upload,video.publish"},
                                   {"redirect_uri", redirect_uri},
                                   {"state", sign_in_state},
                                   {"response_type", "code"},
                                   {"code_challenge", challenge},
                                   {"code_challenge_method", "S256"}}));
  });
  if (!code) return std::unexpected(code.error());

  // The browser was given only the challenge; the verifier sent now lets the server tie this
  // exchange to that sign-in.
  auto token = tiktok_token_request(state, *client,
                                    {{"code", *code},
                                     {"grant_type", "authorization_code"},
                                     {"redirect_uri", redirect_uri},
                                     {"code_verifier", verifier}});
  if (!token) return std::unexpected(token.error());

  auto api = endpoint_url(Endpoint::TiktokApi);
  if (!api) return std::unexpected(api.error());
  HttpRequest info;
  info.url = *api + "/v2/user/info/?fields=display_name";
  info.headers.emplace_back("Authorization", "Bearer " + token->access_token);
  auto reply = state.tiktok_api.http.send(info);
  if (!reply) return std::unexpected(reply.error());
  auto name = read_tiktok_display_name(reply->status, reply->body);
  if (!name) return std::unexpected(name.error());

  if (auto saved = save_signed_in_tiktok_account(account_name, {*name, token->refresh_token}); !saved)
    return std::unexpected(saved.error());
  // The result is ignored on purpose of the flow: if the generation has moved on, the account
  // stays saved and the sign-in still succeeds.
  store_tiktok_token(state, account_name, generation, std::move(token->access_token), token->expires_in,
                     /*signed_in=*/true);
  return std::move(*name);
}

std::optional<std::string> tiktok_account() {
  auto account = load_tiktok_account();
  if (!account) return std::nullopt;
  return std::move(account->name);
}

}  // namespace kv
