// The YouTube access token: cached while valid, renewed at a loopback token
// endpoint with the stored refresh token through the application's HTTP
// client, endpoint table and secrets store.
#include "desktop/publishing/youtube_token.h"

#include <functional>

#include <gtest/gtest.h>

#include "desktop/app_state.h"
#include "desktop/secrets/secret_store.h"
#include "fakes/fake_youtube_api.h"
#include "support/temp_home.h"

namespace kv {
namespace {

// Sends the token request to the fake and gives the client, the secret and the refresh token
// characters that form encoding has to change. The fake comes before the variable that takes its
// URL, and the variables are in place before any call reads them.
struct TokenSetup {
  test::TempHome home;
  test::FakeYouTubeApi google;
  test::ScopedEnv token_url{"KESTRAVO_GOOGLE_TOKEN_URL", google.url()};
  test::ScopedEnv client_id{"KESTRAVO_GOOGLE_CLIENT_ID", "id 1.apps"};
  test::ScopedEnv client_secret{"KESTRAVO_GOOGLE_CLIENT_SECRET", "s/2"};
  AppState state{Settings{}, home.clips_dir()};

  TokenSetup() { EXPECT_TRUE(secret_set("youtube", R"({"channel":"Mi canal","refresh_token":"1//r,x"})")); }
};

TEST(YouTubeAccessToken, RenewsWithTheStoredRefreshTokenAndKeepsTheAnswer) {
  TokenSetup s;
  // The answer also brings a new refresh token and a scope; neither may replace what is stored, as
  // the end of the test checks.
  s.google.push_token_reply(200, R"({"access_token":"ya29.a","expires_in":3599,"refresh_token":"1//new","scope":"x"})");
  auto token = youtube_access_token(s.state);
  ASSERT_TRUE(token) << token.error();
  EXPECT_EQ(*token, "ya29.a");

  auto sent = s.google.token_requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].content_type, "application/x-www-form-urlencoded");
  // In form encoding the space becomes "+", "/" becomes %2F and "," becomes %2C, while the dot
  // stays. The fields are compared in this exact order.
  EXPECT_EQ(sent[0].body,
            "client_id=id+1.apps&client_secret=s%2F2&refresh_token=1%2F%2Fr%2Cx&grant_type=refresh_token");

  // Cached: the next call asks nothing; the account keeps its refresh token.
  EXPECT_EQ(youtube_access_token(s.state), "ya29.a");
  EXPECT_EQ(s.google.token_requests().size(), 1u);
  ASSERT_TRUE(load_youtube_account());
  EXPECT_EQ(load_youtube_account()->refresh_token, "1//r,x");
}

TEST(YouTubeAccessToken, ALifetimeOfAMinuteOrLessIsRenewedAtTheNextCall) {
  TokenSetup s;
  // "t1" is handed to the caller that fetched it but is not served again. "t2" lives for an hour
  // and serves two calls, so three calls make two requests. Its null refresh_token is accepted
  // like a missing one.
  s.google.push_token_reply(200, R"({"access_token":"t1","expires_in":30})");
  s.google.push_token_reply(200, R"({"access_token":"t2","expires_in":3600,"refresh_token":null})");
  EXPECT_EQ(youtube_access_token(s.state), "t1");
  EXPECT_EQ(youtube_access_token(s.state), "t2");
  EXPECT_EQ(youtube_access_token(s.state), "t2");
  EXPECT_EQ(s.google.token_requests().size(), 2u);
}

TEST(YouTubeAccessToken, FailuresLeaveTheCacheEmpty) {
  struct Case {
    const char* name;
    // Runs on a fresh setup to bring about the failure. It returns void, which the ASSERT macros
    // inside the lambdas need.
    std::function<void(TokenSetup&)> setup;
    std::string error;
    std::size_t requests;
  };
  // Without a usable account the call ends before the network, hence 0 requests; the other cases
  // fail on the answer, after exactly one. A lifetime of -5 is valid JSON but not an unsigned
  // number, so it fails as a decoding error.
  const std::vector<Case> cases = {
      {"no account", [](TokenSetup&) { ASSERT_TRUE(secret_set("youtube", "")); },
       "Conecta tu cuenta de YouTube primero", 0},
      {"unreadable account", [](TokenSetup&) { ASSERT_TRUE(secret_set("youtube", "{\"channel\":\"c\"}")); },
       "Conecta tu cuenta de YouTube primero", 0},
      {"refused grant",
       [](TokenSetup& s) {
         s.google.push_token_reply(
             400, R"({"error":"invalid_grant","error_description":"Token has been expired or revoked."})");
       },
       "YouTube respondió 400 Bad Request: Token has been expired or revoked.", 1},
      {"expired session", [](TokenSetup& s) { s.google.push_token_reply(401, "{}"); },
       "La sesión de YouTube caducó. Vuelve a conectar la cuenta.", 1},
      {"reply without lifetime", [](TokenSetup& s) { s.google.push_token_reply(200, R"({"access_token":"t"})"); },
       "error decoding response body: missing field `expires_in`", 1},
      {"negative lifetime",
       [](TokenSetup& s) { s.google.push_token_reply(200, R"({"access_token":"t","expires_in":-5})"); },
       "error decoding response body: invalid value: integer `-5`, expected u64", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, so no token or queued reply is carried over.
    TokenSetup s;
    c.setup(s);
    auto token = youtube_access_token(s.state);
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error(), c.error);
    EXPECT_EQ(s.google.token_requests().size(), c.requests);
    // Even an answer that held an access token must leave nothing behind if the rest of it could
    // not be read.
    EXPECT_FALSE(s.state.youtube_api.token_cache.get());
  }

  // Without the OAuth client (set but empty: not configured) nothing is asked.
  TokenSetup s;
  // Overrides the value set by the setup. It is destroyed before the setup, so the variables are
  // restored in reverse order.
  test::ScopedEnv no_secret("KESTRAVO_GOOGLE_CLIENT_SECRET", "");
  EXPECT_EQ(youtube_access_token(s.state).error(),
            "YouTube aún no está configurado: falta el cliente OAuth de Google.");
  EXPECT_TRUE(s.google.token_requests().empty());
}

}  // namespace
}  // namespace kv
