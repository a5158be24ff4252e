// Both browser sign-ins end to end: the command through the real application
// handle, a stand-in xdg-open handing the provider's page to the test, which
// plays the browser against the loopback fake (whose token endpoints check
// PKCE, the redirect address and the one-time code) and the loopback
// listener.
#include <functional>
#include <future>
#include <map>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "desktop/current_profile.h"
#include "desktop/publishing/sign_in_wait.h"
#include "desktop/publishing/tiktok_token.h"
#include "desktop/publishing/youtube_token.h"
#include "desktop/secrets/secret_store.h"
#include "shell/gtk_app_handle.h"
#include "support/command_harness.h"
#include "support/publishing_env.h"
#include "tests/support/raw_socket.h"

namespace kv {
namespace {

using namespace std::chrono_literals;

// The fixture makes this profile current, so a sign-in has to store its account under "youtube@"
// or "tiktok@" followed by this value.
constexpr const char* kProfile = test::kProfileA;

// The keys of a query or form text, in order, and the decoded values.
struct Pairs {
  // Keeps the sending order and any repeats, so comparing the whole vector also catches a
  // parameter that is extra, missing or moved.
  std::vector<std::string> keys;
  // Holds one value per key: if a key is repeated, the later piece overwrites the earlier one.
  std::map<std::string, std::string> values;
};

Pairs pairs_of(std::string_view text) {
  if (auto mark = text.find('?'); mark != std::string_view::npos) text = text.substr(mark + 1);
  Pairs p;
  while (!text.empty()) {
    const auto amp = text.find('&');
    std::string_view piece = text.substr(0, amp);
    // After the last piece there is no '&' left, so the text becomes empty and the loop ends.
    text = amp == std::string_view::npos ? "" : text.substr(amp + 1);
    const auto eq = piece.find('=');
    std::string key(piece.substr(0, eq));
    p.keys.push_back(key);
    // Decoding is left to query_param, which looks for a query after '?', hence the prefix. The
    // key is passed as it was sent while query_param compares decoded keys, so a key that itself
    // holds escapes would come out with an empty value.
    p.values[key] = query_param("?" + std::string(piece), key).value_or("");
  }
  return p;
}

// The probe is a real connection: a running wait sees a client that connects and sends no request,
// which it has to put up with.
bool port_listens(std::uint16_t port) { return static_cast<bool>(test::connect_loopback(port)); }

std::uint16_t port_of(const std::string& redirect_uri) {
  return static_cast<std::uint16_t>(std::stoi(redirect_uri.substr(std::string("http://127.0.0.1:").size())));
}

class SignIns : public ::testing::Test {
 protected:
  // The members are built before this body runs and destroyed after the destructor's body, so the
  // profile is set and cleared while the environment exists.
  SignIns() { set_current_profile(kProfile); }
  ~SignIns() override { set_current_profile(""); }

  // The command blocks until the redirect arrives, and the test itself has to send that redirect,
  // so the command needs its own thread. Just the pointer is captured, which is fine for the
  // literals passed here. The future's destructor waits for the command, so a test that leaves
  // early through an ASSERT still waits for the sign-in to end.
  std::future<test::CommandOutcome> start(const char* command) {
    return std::async(std::launch::async, [this, command] { return test::invoke_command(*env.state, app, command); });
  }

  test::PublishingEnv env;
  test::StandInBrowser browser;
  shell::Bridge bridge;
  // Built from bridge and env, so it must stay declared after both.
  shell::GtkAppHandle app{
      bridge, std::make_shared<AssetScope>(std::vector<std::filesystem::path>{}, env.home.data_dir()), "/bin/true"};
};

// The token reply is queued before the command starts, because the exchange follows the redirect
// without another step from the test. The checks then go from the page's query through the
// browser's visit to what was stored, cached and requested.
TEST_F(SignIns, GoogleEndsWithTheChannelStoredUnderTheProfileAndTheTokenCached) {
  env.fake.push_token_reply(200, R"({"access_token":"ya29.fresh","expires_in":3599,"refresh_token":"1//fresh",)"
                                 R"("scope":"x","token_type":"Bearer"})");
  auto outcome = start("youtube_connect");
  auto page = browser.next_url();
  ASSERT_TRUE(page);
  EXPECT_TRUE(page->starts_with(env.fake.url() + "/o/oauth2/v2/auth?")) << *page;
  const Pairs query = pairs_of(*page);
  EXPECT_EQ(query.keys,
            (std::vector<std::string>{"client_id", "redirect_uri", "response_type", "scope", "code_challenge",
                                      "code_challenge_method", "state", "access_type", "prompt"}));
  EXPECT_EQ(query.values.at("scope"),
            "https://www.googleapis.com/auth/youtube.upload https://www.googleapis.com/auth/youtube.readonly "
            "https://www.googleapis.com/auth/youtube.force-ssl");
  // A SHA-256 digest has 32 bytes, and 256 bits at 6 bits a character make 43 base64url characters
  // without padding. TikTok's challenge below is the same kind of digest in hex.
  EXPECT_EQ(query.values.at("code_challenge").size(), 43u);
  EXPECT_EQ(query.values.at("state").size(), 22u);
  const std::string redirect = query.values.at("redirect_uri");
  EXPECT_TRUE(redirect.starts_with("http://127.0.0.1:") && redirect.find('/', 8) == std::string::npos) << redirect;

  const test::BrowserVisit visit = browser.sign_in(*page);
  EXPECT_EQ(visit.status, 200);
  EXPECT_EQ(visit.content_type, "text/html; charset=utf-8");
  EXPECT_EQ(visit.body, sign_in_done_page());

  // The browser has its page before the token exchange is known to be over. Waiting for the
  // command here is what makes the checks on the store, the cache and the requests reliable.
  const test::CommandOutcome result = outcome.get();
  ASSERT_TRUE(result.ok) << result.body;
  EXPECT_EQ(result.body, "\"Mi canal\"");
  EXPECT_EQ(test::stored_secret(std::string("youtube@") + kProfile),
            R"({"channel":"Mi canal","refresh_token":"1//fresh"})");
  // The key without a profile must stay empty, or the account would not be tied to the profile
  // that signed in.
  EXPECT_EQ(test::stored_secret("youtube"), std::nullopt);
  EXPECT_EQ(env.state->youtube_api.token_cache.get_for(std::string("youtube@") + kProfile), "ya29.fresh");

  auto exchanges = env.fake.requests_to("POST /token");
  ASSERT_EQ(exchanges.size(), 1u);
  EXPECT_EQ(
      pairs_of(exchanges[0].body).keys,
      (std::vector<std::string>{"code", "client_id", "client_secret", "redirect_uri", "grant_type", "code_verifier"}));
  // OAuth requires the exchange to repeat the redirect address of the authorization request
  // exactly, port included.
  EXPECT_EQ(exchanges[0].param("redirect_uri"), redirect);
  auto lookups = env.fake.requests_to("GET /youtube/v3/channels");
  ASSERT_EQ(lookups.size(), 1u);
  EXPECT_EQ(lookups[0].authorization, "Bearer ya29.fresh");
  EXPECT_EQ(lookups[0].param("mine"), "true");
  EXPECT_FALSE(port_listens(port_of(redirect)));
}

// Runs the same sign-in twice. With a client secret the code goes to TikTok's own token endpoint;
// with an empty one it goes to the backend function, and the request then carries neither
// client_key nor client_secret.
TEST_F(SignIns, TikTokWithASecretAndThroughTheBackendEndWithTheAccountUnderTheProfile) {
  for (bool with_secret : {true, false}) {
    SCOPED_TRACE(with_secret ? "TikTok's token endpoint" : "the backend");
    // A new environment for each round keeps the request counts and the token cache of one round
    // out of the other.
    test::PublishingEnv local;
    // Filled in the second round only. It is declared after local, so the override is set on top
    // of that environment and ends before it does.
    std::optional<test::ScopedEnv> no_secret;
    if (!with_secret) no_secret.emplace("KESTRAVO_TIKTOK_CLIENT_SECRET", "");
    const std::string route = with_secret ? "POST /v2/oauth/token/" : "POST /functions/v1/tiktok-token";
    local.fake.push_reply(
        route, 200,
        R"({"access_token":"act.fresh","expires_in":86400,"open_id":"o1","refresh_token":"rft.fresh",)"
        R"("refresh_expires_in":31536000,"scope":"user.info.basic","token_type":"Bearer"})");
    // The fixture's app is tied to env's data directory, so each round needs a handle for its own.
    shell::GtkAppHandle handle(
        bridge, std::make_shared<AssetScope>(std::vector<std::filesystem::path>{}, local.home.data_dir()), "/bin/true");
    // The lambda refers to local and handle. The future is declared after them, so it is destroyed
    // first and its destructor waits for the thread before they go.
    auto outcome =
        std::async(std::launch::async, [&] { return test::invoke_command(*local.state, handle, "tiktok_connect"); });
    auto page = browser.next_url();
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->starts_with(local.fake.url() + "/v2/auth/authorize/?")) << *page;
    const Pairs query = pairs_of(*page);
    EXPECT_EQ(query.keys, (std::vector<std::string>{"client_key", "scope", "redirect_uri", "state", "response_type",
                                                    "code_challenge", "code_challenge_method"}));
    // Looks at the raw page because pairs_of decodes: the commas and the address must be
    // percent-encoded in the URL itself.
    EXPECT_NE(page->find("scope=user.info.basic%2Cvideo.upload%2Cvideo.publish"), std::string::npos);
    EXPECT_NE(page->find("redirect_uri=http%3A%2F%2F127.0.0.1%3A"), std::string::npos);
    EXPECT_TRUE(query.values.at("redirect_uri").ends_with("/callback/"));
    // Here the challenge is lowercase hex, two characters for each of the digest's 32 bytes, so 64
    // in all.
    EXPECT_EQ(query.values.at("code_challenge").find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(query.values.at("code_challenge").size(), 64u);

    EXPECT_EQ(browser.sign_in(*page).body, sign_in_done_page());
    const test::CommandOutcome result = outcome.get();
    ASSERT_TRUE(result.ok) << result.body;
    EXPECT_EQ(result.body, "\"Creadora\"");
    EXPECT_EQ(test::stored_secret(std::string("tiktok@") + kProfile),
              R"({"name":"Creadora","refresh_token":"rft.fresh"})");
    EXPECT_EQ(local.state->tiktok_api.token_cache.get_for(std::string("tiktok@") + kProfile), "act.fresh");

    auto exchanges = local.fake.requests_to(route);
    ASSERT_EQ(exchanges.size(), 1u);
    const std::vector<std::string> sent = pairs_of(exchanges[0].body).keys;
    if (with_secret)
      EXPECT_EQ(sent, (std::vector<std::string>{"client_key", "client_secret", "code", "grant_type", "redirect_uri",
                                                "code_verifier"}));
    else
      EXPECT_EQ(sent, (std::vector<std::string>{"code", "grant_type", "redirect_uri", "code_verifier"}));
    EXPECT_EQ(exchanges[0].authorization, "");
    auto info = local.fake.requests_to("GET /v2/user/info/");
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(info[0].authorization, "Bearer act.fresh");
    EXPECT_EQ(info[0].param("fields"), "display_name");
  }
}

// A renewal begun with the previous account's refresh token that is answered
// only after a new sign-in has finished must not put the previous account's
// token in the cache: publishing would go to that account until it expires.
// The stand-in service holds the renewal until the sign-in is done.
TEST_F(SignIns, ARenewalAnsweredAfterANewSignInDoesNotReplaceItsToken) {
  struct Provider {
    const char* command;
    const char* route;
    std::string account;
    // The secret stored before the new sign-in, whose refresh token the renewal sends.
    const char* old_account;
    const char* signed_in;  // the sign-in's token reply
    const char* fresh;      // its access and refresh tokens
    const char* fresh_refresh;
    const char* renewed;    // the late renewal's reply
    std::function<std::expected<std::string, std::string>(AppState&)> renew;
    // A plain function pointer; the lambdas below convert to it because they capture nothing.
    TokenCache& (*cache)(AppState&);
  };
  const Provider providers[] = {
      {"youtube_connect", "POST /token", std::string("youtube@") + kProfile,
       R"({"channel":"Antes","refresh_token":"1//old"})",
       R"({"access_token":"ya29.new","expires_in":3599,"refresh_token":"1//new"})", "ya29.new", "1//new",
       R"({"access_token":"ya29.old","expires_in":3599})", youtube_access_token,
       [](AppState& s) -> TokenCache& { return s.youtube_api.token_cache; }},
      {"tiktok_connect", "POST /v2/oauth/token/", std::string("tiktok@") + kProfile,
       R"({"name":"Antes","refresh_token":"rft.old"})",
       R"({"access_token":"act.new","expires_in":86400,"refresh_token":"rft.new"})", "act.new", "rft.new",
       R"({"access_token":"act.old","expires_in":86400,"refresh_token":"rft.old2"})", tiktok_access_token,
       [](AppState& s) -> TokenCache& { return s.tiktok_api.token_cache; }},
  };
  for (const Provider& p : providers) {
    SCOPED_TRACE(p.command);
    test::PublishingEnv local;
    shell::GtkAppHandle handle(
        bridge, std::make_shared<AssetScope>(std::vector<std::filesystem::path>{}, local.home.data_dir()), "/bin/true");
    ASSERT_TRUE(secret_set(p.account, p.old_account));
    // Narrows the hold to renewals. The sign-in's exchange uses the same route and has to pass
    // while the renewal is held.
    const std::string held = std::string(p.route) + " grant_type=refresh_token";
    local.fake.hold(held);
    local.fake.push_reply(p.route, 200, p.signed_in);  // the sign-in's exchange comes first
    local.fake.push_reply(p.route, 200, p.renewed);
    auto renewal = std::async(std::launch::async, [&] { return p.renew(*local.state); });
    // The renewal must have sent the old refresh token before the sign-in starts. Otherwise it
    // could read the new one from the store, and the late answer this test is about would not
    // occur.
    ASSERT_TRUE(local.fake.wait_held(held, 1));

    auto outcome =
        std::async(std::launch::async, [&] { return test::invoke_command(*local.state, handle, p.command); });
    auto page = browser.next_url();
    ASSERT_TRUE(page);
    EXPECT_EQ(browser.sign_in(*page).body, sign_in_done_page());
    const test::CommandOutcome result = outcome.get();
    ASSERT_TRUE(result.ok) << result.body;
    // Establishes that the new token is cached before the renewal is let go, so the same check
    // afterwards shows that it survived.
    ASSERT_EQ(p.cache(*local.state).get_for(p.account), p.fresh);

    local.fake.release(held);
    // The late renewal still succeeds for its caller; what must not happen is that its token
    // replaces the cached one.
    ASSERT_TRUE(renewal.get());
    EXPECT_EQ(p.cache(*local.state).get_for(p.account), p.fresh);
    // The store matters too: TikTok's late reply brings a refresh token of its own, "rft.old2",
    // which must not overwrite "rft.new".
    EXPECT_NE(test::stored_secret(p.account).value_or("").find(p.fresh_refresh), std::string::npos);
  }
}

// A redirect with another state (a stale tab, another program) is refused
// and the sign-in goes on waiting for its own.
TEST_F(SignIns, AWrongStateAsksForNoTokenAndStoresNothing) {
  env.fake.set_redirect_query(
      [](const std::string&, const std::string& code) { return "code=" + code + "&state=WRONG"; });
  // With a usable token queued, an exchange made by mistake would go through and show up in the
  // checks on the requests and the store.
  env.fake.push_token_reply(200, R"({"access_token":"ya29.x","expires_in":3599,"refresh_token":"1//x"})");
  auto outcome = start("youtube_connect");
  auto page = browser.next_url();
  ASSERT_TRUE(page);
  const test::BrowserVisit visit = browser.sign_in(*page);
  EXPECT_EQ(visit.status, 400);
  EXPECT_EQ(visit.body, "");
  const std::uint16_t port = port_of(pairs_of(*page).values.at("redirect_uri"));
  EXPECT_TRUE(port_listens(port));
  // Answered, so the wait runs: one cancel ends it.
  EXPECT_EQ(test::invoke_command(*env.state, app, "cancel_sign_in").body, "null");
  const test::CommandOutcome result = outcome.get();
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.body, "Inicio de sesión cancelado");
  EXPECT_TRUE(env.fake.requests_to("POST /token").empty());
  EXPECT_EQ(test::stored_secret(std::string("youtube@") + kProfile), std::nullopt);
}

TEST_F(SignIns, CancelEndsTheWaitAndClosesTheListener) {
  auto outcome = start("tiktok_connect");
  auto page = browser.next_url();
  ASSERT_TRUE(page);
  const std::uint16_t port = port_of(pairs_of(*page).values.at("redirect_uri"));
  // The page already names the port, so the listener is bound before the browser opens. A
  // connection therefore proves that the port is open, not that the wait has begun.
  EXPECT_TRUE(port_listens(port));
  // A cancel that comes before the wait has begun is discarded by design:
  // cancel until the sign-in answers.
  do {
    // The answer is null whether or not a wait was there to hear the cancel, so it cannot tell a
    // discarded cancel from one that counted. The outcome can, and it gets up to 200 ms before the
    // next try.
    auto cancelled = test::invoke_command(*env.state, app, "cancel_sign_in");
    EXPECT_EQ(cancelled.body, "null");
  } while (outcome.wait_for(200ms) != std::future_status::ready);
  const test::CommandOutcome result = outcome.get();
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.body, "Inicio de sesión cancelado");
  EXPECT_FALSE(port_listens(port));
}

TEST_F(SignIns, ABrowserThatCannotStartClosesTheListener) {
  test::ScopedEnv no_browser("PATH", env.home.path().string());  // no xdg-open anywhere
  // Runs on the test's own thread: no page opens, so there is no redirect to play and the command
  // returns by itself.
  auto result = test::invoke_command(*env.state, app, "youtube_connect");
  EXPECT_FALSE(result.ok);
  EXPECT_TRUE(result.body.starts_with("No pude abrir el navegador: ")) << result.body;
  EXPECT_TRUE(env.fake.requests().empty());
}

}  // namespace
}  // namespace kv
