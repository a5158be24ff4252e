/*
 * Turns a stored refresh token into a usable access token and keeps the two in step. A caller
 * first asks the token cache; on a miss it either joins the renewal already running for that
 * account or becomes the one that runs it, posts the form, saves the new refresh token and caches
 * the new access token. Two mutexes split the work: one orders writes and deletes of the stored
 * account, the other guards the table of running renewals, and neither is held during a request.
 * The cache generation, read before the account name, ties each renewal to the state it began in.
 */
#include "desktop/publishing/tiktok_token.h"

#include <algorithm>
#include <future>
#include <map>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "desktop/app_state.h"
#include "desktop/core/endpoints.h"
#include "desktop/core/env.h"
#include "desktop/core/json_reader.h"
#include "desktop/core/json_writer.h"
#include "desktop/profiles/profiles.h"
#include "desktop/publishing/record_fields.h"
#include "desktop/publishing/youtube_token.h"
#include "desktop/secrets/secret_store.h"
#include "engine/base/utf8.h"

namespace kv {

namespace {

// Taken around every write of a TikTok account secret and around the
// disconnect, so that a renewal's check of the stored account and its write
// cannot interleave with them. Never held across a request.
std::mutex& account_mutex() {
  static std::mutex mutex;
  return mutex;
}

// The quoted values of "access_token" and "refresh_token" in a body shown as
// "***", the rest byte for byte.
std::string mask_token_values(std::string body) {
  // Works on the raw text and not on parsed JSON, so a body that is cut short or malformed is
  // masked too.
  for (std::string_view key : {"\"access_token\"", "\"refresh_token\""}) {
    std::size_t at = 0;
    while ((at = body.find(key, at)) != std::string::npos) {
      std::size_t i = at + key.size();
      // Moves past the key before any check, so that each continue below resumes the search
      // further on and cannot find the same match again.
      at = i;
      while (i < body.size() && (body[i] == ' ' || body[i] == '\t' || body[i] == '\r' || body[i] == '\n')) ++i;
      if (i >= body.size() || body[i] != ':') continue;
      ++i;
      while (i < body.size() && (body[i] == ' ' || body[i] == '\t' || body[i] == '\r' || body[i] == '\n')) ++i;
      if (i >= body.size() || body[i] != '"') continue;
      // First byte inside the quotes; the quotes themselves stay in the text.
      const std::size_t open = i + 1;
      std::size_t close = open;
      while (close < body.size() && body[close] != '"') close += body[close] == '\\' ? 2 : 1;
      // A backslash skips two bytes, so an escaped quote does not end the value. If the body ends
      // right after a backslash, close lands one past the end and is pulled back here; a value
      // without a closing quote is masked to the end of the body.
      close = std::min(close, body.size());
      body.replace(open, close - open, "***");
      at = open + 3;
    }
  }
  return body;
}

std::string write_account(const TikTokAccount& account) {
  std::string out;
  JsonWriter w(out);
  w.begin_object().key("name").string(account.name).key("refresh_token").string(account.refresh_token).end_object();
  return out;
}

// Both fields must be present and be strings. Anything else reads as no account, which callers see
// the same way as never having connected.
std::optional<TikTokAccount> read_account(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed) return std::nullopt;
  auto fields = record_fields(*parsed, "TikTokAccount", {"name", "refresh_token"});
  if (!fields || !(*fields)[0] || !(*fields)[1]) return std::nullopt;
  auto name = json_string(*(*fields)[0]);
  auto refresh = json_string(*(*fields)[1]);
  if (!name || !refresh) return std::nullopt;
  return TikTokAccount{std::move(*name), std::move(*refresh)};
}

using TokenResult = std::expected<std::string, std::string>;

// The renewal of one account's token (tiktok_access_token's slow road).
TokenResult renew(AppState& state, const std::string& name, std::uint64_t generation) {
  // Reads the account afresh instead of taking it from the caller, so the renewal uses the newest
  // refresh token in the store.
  auto account = load_tiktok_account(name);
  if (!account) return std::unexpected(std::string(kTikTokConnectFirst));
  auto client = tiktok_client_credentials();
  if (!client) return std::unexpected(client.error());
  auto token = tiktok_token_request(state, *client,
                                    {{"grant_type", "refresh_token"}, {"refresh_token", account->refresh_token}});
  if (!token) return std::unexpected(token.error());
  {
    std::lock_guard lock(account_mutex());
    // Saved only over the very account that was renewed: a disconnect or a
    // new sign-in while the request ran wins over this answer.
    auto stored = load_tiktok_account(name);
    // The refresh token serves as the account's identity. Suppose the request went out with token
    // A: if the store now holds B from a new sign-in, or nothing after a disconnect, the save is
    // skipped. The name is taken from the stored record, since a token reply carries none.
    if (stored && stored->refresh_token == account->refresh_token) {
      if (auto saved = save_tiktok_account(name, {stored->name, token->refresh_token}); !saved)
        return std::unexpected(saved.error());
    }
  }
  // Passes a copy, because the token is still returned below. The caller gets it even when the
  // generation check keeps it out of the cache.
  store_tiktok_token(state, name, generation, token->access_token, token->expires_in);
  return std::move(token->access_token);
}

// The renewals under way, one per token cache and account.
struct Flights {
  std::mutex mutex;
  // The cache address is part of the key, so two AppState objects with the same account name do
  // not share a renewal. A shared_future lets several waiters read one result.
  std::map<std::pair<const TokenCache*, std::string>, std::shared_future<TokenResult>> running;
  std::size_t waiting = 0;  // callers waiting for another caller's renewal
};

Flights& flights() {
  static Flights f;
  return f;
}

}  // namespace

// A missing secret is no error: the empty optional later sends the exchange to the backend. Only a
// missing key stops here.
std::expected<TikTokClient, std::string> tiktok_client_credentials() {
  auto key = tiktok_client_key();
  if (!key) return std::unexpected(std::string(kTikTokNotConfigured));
  return TikTokClient{std::move(*key), tiktok_client_secret()};
}

std::expected<TikTokToken, std::string> read_tiktok_token(std::string_view body) {
  auto parsed = parse_json(body);
  if (!parsed) return std::unexpected(parsed.error());
  auto fields = record_fields(*parsed, "TokenResponse", {"access_token", "expires_in", "refresh_token"});
  if (!fields) return std::unexpected(fields.error());
  const char* names[] = {"access_token", "expires_in", "refresh_token"};
  // Presence of all three fields is checked before any type, so a missing field is reported ahead
  // of one with a wrong type.
  for (std::size_t i = 0; i < 3; ++i)
    if (!(*fields)[i]) return std::unexpected(missing_field(names[i]));
  auto access = json_string(*(*fields)[0]);
  if (!access) return std::unexpected(access.error());
  auto expires = json_i64(*(*fields)[1]);
  if (!expires) return std::unexpected(expires.error());
  auto refresh = json_string(*(*fields)[2]);
  if (!refresh) return std::unexpected(refresh.error());
  return TikTokToken{std::move(*access), *expires, std::move(*refresh)};
}

std::expected<TikTokToken, std::string> tiktok_token_request(AppState& state, const TikTokClient& client,
                                                             FormPairs pairs) {
  HttpRequest request;
  request.method = "POST";
  request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  // Every value but the fixed ones is a secret that must never come back in a text.
  std::vector<std::string> hidden;
  // Adds one form pair, with "&" before all but the first, and remembers the raw value for masking
  // unless its key is one of the three harmless ones. A new key is therefore hidden by default.
  const auto add = [&](std::string_view key, std::string_view value) {
    if (!request.body.empty()) request.body += '&';
    request.body += form_encode(key) + "=" + form_encode(value);
    if (key != "grant_type" && key != "client_key" && key != "redirect_uri") hidden.emplace_back(value);
  };
  if (client.secret) {
    auto api = endpoint_url(Endpoint::TiktokApi);
    if (!api) return std::unexpected(api.error());
    request.url = *api + "/v2/oauth/token/";
    add("client_key", client.key);
    add("client_secret", *client.secret);
  } else {
    auto backend = endpoint_url(Endpoint::Backend);
    if (!backend) return std::unexpected(backend.error());
    request.url = *backend + "/functions/v1/tiktok-token";
  }
  for (const auto& [key, value] : pairs) add(key, value);
  // Matches the values as they were before form encoding, which is how a JSON reply or error text
  // would usually echo them.
  const auto hide = [&](std::string text) {
    for (const std::string& value : hidden) text = redact(std::move(text), {value});
    return text;
  };

  auto response = state.tiktok_api.http.send(request);
  if (!response) return std::unexpected(hide(response.error()));
  // A body that reads as a token reply is accepted whatever the status; the steps below only
  // choose an error text.
  if (auto token = read_tiktok_token(response->body)) return token;

  // Replaces invalid UTF-8 first, since parts of this text may end up in the message shown to the
  // user.
  const std::string body = lossy_utf8(response->body);
  auto parsed = parse_json(body);
  if (parsed && parsed->is_object()) {
    if (const JsonValue* error = parsed->find("error"); error && error->is_string() && error->text == "invalid_grant")
      return std::unexpected(std::string(kTikTokSessionExpired));
    if (const JsonValue* description = parsed->find("error_description"); description && description->is_string())
      return std::unexpected(hide(fmt::format("TikTok no aceptó el inicio de sesión: {}", description->text)));
  }
  // Two masks are needed: hide knows only the values sent in the form, while tokens issued in this
  // reply can be found only by their key names.
  return std::unexpected(hide(fmt::format("TikTok no aceptó el inicio de sesión: {}", mask_token_values(body))));
}

std::string tiktok_account_name() { return profile_scoped_name("tiktok"); }

std::optional<TikTokAccount> load_tiktok_account() { return load_tiktok_account(tiktok_account_name()); }

std::optional<TikTokAccount> load_tiktok_account(std::string_view secret_name) {
  auto stored = secret_get(secret_name);
  if (!stored) return std::nullopt;
  return read_account(*stored);
}

// Takes no lock itself, because renew calls it while already holding account_mutex, and a
// std::mutex must not be locked twice by one thread. Sign-ins go through
// save_signed_in_tiktok_account, which does lock.
std::expected<void, std::string> save_tiktok_account(std::string_view secret_name, const TikTokAccount& account) {
  return secret_set(secret_name, write_account(account));
}

std::expected<void, std::string> save_signed_in_tiktok_account(std::string_view secret_name,
                                                                const TikTokAccount& account) {
  std::lock_guard lock(account_mutex());
  return save_tiktok_account(secret_name, account);
}

bool store_tiktok_token(AppState& state, std::string_view account, std::uint64_t generation, std::string token,
                        std::int64_t expires_in, bool signed_in) {
  // A negative lifetime is a lifetime of zero; beyond any real one is capped.
  const std::chrono::seconds lifetime(std::clamp<std::int64_t>(expires_in, 0, std::numeric_limits<std::int32_t>::max()));
  TokenCache& cache = state.tiktok_api.token_cache;
  // A sign-in and a renewal take different cache calls because only the sign-in starts a new
  // generation, which turns away renewals begun earlier.
  return signed_in ? cache.store_signed_in(account, generation, std::move(token), lifetime)
                   : cache.store_for(account, generation, std::move(token), lifetime);
}

std::expected<std::string, std::string> tiktok_access_token(AppState& state) {
  TokenCache& cache = state.tiktok_api.token_cache;
  // The generation first, then the account: a switch after this point makes
  // the renewal's store a no-op.
  const std::uint64_t generation = cache.generation();
  const std::string name = tiktok_account_name();
  if (auto token = cache.get_for(name)) return std::move(*token);

  Flights& f = flights();
  const auto key = std::make_pair(static_cast<const TokenCache*>(&cache), name);
  std::promise<TokenResult> mine;
  {
    std::unique_lock lock(f.mutex);
    if (auto running = f.running.find(key); running != f.running.end()) {
      // Copies the future while locked, because the map entry may be erased as soon as the lock is
      // released.
      std::shared_future<TokenResult> theirs = running->second;
      ++f.waiting;
      // Waiting with the lock held would block callers of other accounts, and
      // tiktok_renewal_waiters, for the length of a network request.
      lock.unlock();
      TokenResult result = theirs.get();
      lock.lock();
      --f.waiting;
      return result;
    }
    // Registered under the same lock as the lookup, so two callers cannot both find the table
    // empty and both renew.
    f.running.emplace(key, mine.get_future().share());
  }
  // This text stands if renew throws. The exception is swallowed so that the promise is still
  // fulfilled and the entry still erased; otherwise later callers would keep finding a dead
  // renewal.
  TokenResult result = std::unexpected(std::string("renewal failed"));
  try {
    result = renew(state, name, generation);
  } catch (...) {
  }
  // Published before the entry is erased: a caller arriving in between finds the entry and gets
  // the finished answer at once.
  mine.set_value(result);
  std::lock_guard lock(f.mutex);
  f.running.erase(key);
  return result;
}

std::size_t tiktok_renewal_waiters() {
  Flights& f = flights();
  std::lock_guard lock(f.mutex);
  return f.waiting;
}

std::expected<void, std::string> tiktok_disconnect(AppState& state) {
  // Held over both steps. A renewal that saves earlier has its account deleted here, and one that
  // reaches its check later finds no account and saves nothing.
  std::lock_guard lock(account_mutex());
  state.tiktok_api.token_cache.clear();
  return secret_delete(tiktok_account_name());
}

std::string redact(std::string text, std::initializer_list<std::string_view> secrets) {
  for (std::string_view secret : secrets) {
    // Very short values would match ordinary text and shred the message, and an empty one would
    // match everywhere.
    if (secret.size() < 4) continue;
    // Resumes after the inserted "***", so the replacement is not searched again: with the secret
    // "abcd", "x=abcd&" becomes "x=***&".
    for (std::size_t at = 0; (at = text.find(secret, at)) != std::string::npos; at += 3) text.replace(at, secret.size(), "***");
  }
  return text;
}

}  // namespace kv
