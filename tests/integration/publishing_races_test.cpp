// Token renewals that overlap a profile switch or a disconnect, concurrent
// TikTok renewals, and secrets kept out of standard error, error texts and
// events.
#include <future>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "desktop/current_profile.h"
#include "desktop/profiles/profiles.h"
#include "desktop/publishing/tiktok_token.h"
#include "desktop/publishing/youtube_publish.h"
#include "desktop/publishing/youtube_token.h"
#include "desktop/secrets/secret_store.h"
#include "support/command_harness.h"
#include "support/fake_app_handle.h"
#include "support/publishing_env.h"
#include "support/wait_until.h"

namespace kv {
namespace {

using namespace std::chrono_literals;
// The ids also end the names accounts are stored under: A's TikTok account is the secret "tiktok@"
// + kA, so a test can look into either profile's account whichever is current.
const std::string kA = test::kProfileA;
const std::string kB = test::kProfileB;

// The fake server matches on this exact text. hold, push_reply, wait_held and release must all get
// the same key, or a test would wait for a request held under another one.
constexpr const char* kTikTokRoute = "POST /v2/oauth/token/";
// The refresh token differs from the "rft.A-old" that the tests save first, so a look at the
// stored account tells whether the renewal was written.
constexpr const char* kFreshTikTok = R"({"access_token":"act.A-new","expires_in":86400,"refresh_token":"rft.A-new"})";

// Two profiles with A current. The current profile is kept outside the state object, so the
// destructor clears it, or the next test would begin under A.
struct RaceEnv : test::PublishingEnv {
  RaceEnv() {
    state->settings.profiles = {Profile{kA, "A"}, Profile{kB, "B"}};
    // EXPECT and not ASSERT, because a fatal assertion returns from the function and does not
    // compile in a constructor.
    EXPECT_TRUE(switch_profile(*state, kA));
  }
  ~RaceEnv() { set_current_profile(""); }
};

TEST(TokenRaces, ATikTokRenewalThatOutlivesAProfileSwitchServesNeitherProfileAfterwards) {
  RaceEnv env;
  ASSERT_TRUE(save_tiktok_account("tiktok@" + kA, {"A", "rft.A-old"}));
  // The hold comes before the renewal starts, so the reply cannot slip through. wait_held then
  // proves that the request was sent under A before the profile changes.
  env.fake.hold(kTikTokRoute);
  env.fake.push_reply(kTikTokRoute, 200, kFreshTikTok);
  auto renewal = std::async(std::launch::async, [&] { return tiktok_access_token(*env.state); });
  ASSERT_TRUE(env.fake.wait_held(kTikTokRoute, 1));
  ASSERT_TRUE(switch_profile(*env.state, kB));
  env.fake.release(kTikTokRoute);
  EXPECT_EQ(renewal.get(), "act.A-new");  // the caller that began under A

  // A token left in the cache would be handed to B, whose caller cannot tell that it belongs to A.
  EXPECT_EQ(env.state->tiktok_api.token_cache.get(), std::nullopt);
  EXPECT_EQ(secret_get("tiktok@" + kB), std::nullopt);
  // A keeps its newest refresh token, under its own name.
  EXPECT_EQ(load_tiktok_account("tiktok@" + kA)->refresh_token, "rft.A-new");
  // B has no account, so the only right answer is the request to connect one. Getting "act.A-new"
  // here would mean that A's token leaked across.
  EXPECT_EQ(tiktok_access_token(*env.state).error(), "Conecta tu cuenta de TikTok primero");
}

TEST(TokenRaces, ADisconnectDuringATikTokRenewalStaysDisconnected) {
  RaceEnv env;
  ASSERT_TRUE(save_tiktok_account("tiktok@" + kA, {"A", "rft.A-old"}));
  env.fake.hold(kTikTokRoute);
  env.fake.push_reply(kTikTokRoute, 200, kFreshTikTok);
  auto renewal = std::async(std::launch::async, [&] { return tiktok_access_token(*env.state); });
  ASSERT_TRUE(env.fake.wait_held(kTikTokRoute, 1));
  test::FakeAppHandle app;
  EXPECT_EQ(test::invoke_command(*env.state, app, "tiktok_disconnect").body, "null");
  env.fake.release(kTikTokRoute);
  // The token itself does not matter here. get() waits for the renewal to finish, so the checks
  // below come after anything it could still have written.
  renewal.get();
  // Had the renewal saved "rft.A-new" on its way out, the account would be back although the user
  // disconnected it.
  EXPECT_EQ(secret_get("tiktok@" + kA), std::nullopt);
  EXPECT_EQ(env.state->tiktok_api.token_cache.get(), std::nullopt);
  EXPECT_EQ(test::invoke_command(*env.state, app, "tiktok_account").body, "null");
}

TEST(TokenRaces, TwoTikTokCallersWithAStaleCacheMakeOneRequest) {
  RaceEnv env;
  ASSERT_TRUE(save_tiktok_account("tiktok@" + kA, {"A", "rft.A-old"}));
  env.fake.hold(kTikTokRoute);
  env.fake.push_reply(kTikTokRoute, 200, kFreshTikTok);
  // A second reply is ready so that a needless second request would succeed and show itself as
  // "act.second", besides raising the request count to 2.
  env.fake.push_reply(kTikTokRoute, 200, R"({"access_token":"act.second","expires_in":86400,"refresh_token":"rft.x"})");
  auto first = std::async(std::launch::async, [&] { return tiktok_access_token(*env.state); });
  // The second caller starts only when the first one's request is held, which settles who renews
  // and who waits.
  ASSERT_TRUE(env.fake.wait_held(kTikTokRoute, 1));
  auto second = std::async(std::launch::async, [&] { return tiktok_access_token(*env.state); });
  // Released only once the second caller waits for the renewal under way.
  EXPECT_TRUE(test::wait_until([] { return tiktok_renewal_waiters() == 1; }, 60s));
  env.fake.release(kTikTokRoute);
  EXPECT_EQ(first.get(), "act.A-new");
  EXPECT_EQ(second.get(), "act.A-new");
  EXPECT_EQ(env.fake.requests_to(kTikTokRoute).size(), 1u);
  EXPECT_EQ(load_tiktok_account("tiktok@" + kA)->refresh_token, "rft.A-new");
}

TEST(TokenRaces, AGoogleRenewalThatOutlivesAProfileSwitchIsNotCached) {
  RaceEnv env;
  ASSERT_TRUE(secret_set("youtube@" + kA, R"({"channel":"A","refresh_token":"1//A"})"));
  ASSERT_TRUE(secret_set("youtube@" + kB, R"({"channel":"B","refresh_token":"1//B"})"));
  // Replies are used in the order they were queued: the first answers A's held renewal, the second
  // B's own one after the switch.
  env.fake.hold("POST /token");
  env.fake.push_token_reply(200, R"({"access_token":"ya29.A","expires_in":3599})");
  env.fake.push_token_reply(200, R"({"access_token":"ya29.B","expires_in":3599})");
  auto renewal = std::async(std::launch::async, [&] { return youtube_access_token(*env.state); });
  ASSERT_TRUE(env.fake.wait_held("POST /token", 1));
  ASSERT_TRUE(switch_profile(*env.state, kB));
  env.fake.release("POST /token");
  EXPECT_EQ(renewal.get(), "ya29.A");
  EXPECT_EQ(env.state->youtube_api.token_cache.get(), std::nullopt);
  // B renews with its own account.
  EXPECT_EQ(youtube_access_token(*env.state), "ya29.B");
  // The body is form-encoded, so B's refresh token "1//B" travels as "1%2F%2FB". The last request
  // is looked at because the first one was A's.
  EXPECT_NE(env.fake.token_requests().back().body.find("refresh_token=1%2F%2FB"), std::string::npos);
}

// Standard error of this process, caught into a file for one scope.
class CapturedStderr {
 public:
  // Text still buffered is flushed first, so it goes to the real standard error and not into the
  // file. Descriptor 2 keeps the file open after fd is closed.
  CapturedStderr() : file_(dir_.path() / "stderr") {
    std::fflush(stderr);
    saved_ = dup(2);
    int fd = open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    dup2(fd, 2);
    close(fd);
  }
  ~CapturedStderr() { restore(); }
  // Ends the capture before reading: whatever is written afterwards goes to the real standard
  // error. A second call reads the same file again.
  std::string text() {
    restore();
    return test::read_file(file_);
  }

 private:
  // Runs once. saved_ is set to -1 at the end, so the destructor does nothing after text() and
  // cannot close a descriptor number that has since been reused. The flush must come before dup2,
  // or buffered text would miss the file.
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    saved_ = -1;
  }
  // Declared before file_, whose initializer asks it for the path.
  test::TempDir dir_;
  std::filesystem::path file_;
  int saved_ = -1;
};

TEST(PublishingSecrets, NoTokenCodeVerifierOrClientSecretReachesStderrTextsOrEvents) {
  test::PublishingEnv env;
  test::FakeAppHandle app;
  std::vector<std::string> texts;
  CapturedStderr captured;

  // A TikTok sign-in whose reply has an access token but no refresh token.
  env.fake.push_reply(kTikTokRoute, 200, R"({"access_token":"act.LEAK-1","expires_in":86400})");
  // The command does not return until the browser part is done, so it runs on its own thread while
  // this one plays the user. The loop below gives the link up to 500 * 10 ms = 5 s to appear.
  auto sign_in = std::async(std::launch::async, [&] { return test::invoke_command(*env.state, app, "tiktok_connect"); });
  std::optional<std::string> page;
  for (int i = 0; i < 500 && !page; ++i) {
    if (!app.opened_links().empty()) page = app.opened_links().front();
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(page);
  test::StandInBrowser browser;
  browser.sign_in(*page);
  texts.push_back(sign_in.get().body);
  // Only the token's value is masked; the rest of the reply stays readable, as the text shows with
  // expires_in.
  EXPECT_EQ(texts.back(), R"(TikTok no aceptó el inicio de sesión: {"access_token":"***","expires_in":86400})");

  // A refresh refused with an echo of what was sent, and a publish refused.
  ASSERT_TRUE(save_tiktok_account(tiktok_account_name(), {"Creadora", "rft.LEAK-2"}));
  env.fake.push_reply(kTikTokRoute, 400, R"({"error":"x","error_description":"rft.LEAK-2 TikTokSecret0123456789abcdefABCD"})");
  texts.push_back(tiktok_access_token(*env.state).error());
  env.connect_youtube("ya29.LEAK-3");
  env.fake.push_reply("POST /upload/youtube/v3/videos", 401, R"({"error":{"message":"ya29.LEAK-3"}})");
  texts.push_back(youtube_publish(*env.state, {env.clip("c.mp4", 10).string(), "T", "", "public", {}}).error());
  // Taken before the checks, so that their own failure messages, which may print a secret, are not
  // part of what is searched.
  const std::string err = captured.text();

  std::vector<std::string> secrets = {"act.LEAK-1", "rft.LEAK-2", "ya29.LEAK-3", test::kTikTokClientSecret,
                                      test::kGoogleClientSecret};
  // The code and the verifier are made during the sign-in, so they are read back from the recorded
  // requests. Empty values are left out: searching for an empty string finds it at position 0 and
  // would fail every check. With the five fixed secrets these two make the 7 expected below.
  for (const auto& request : env.fake.requests())
    for (const char* key : {"code", "code_verifier"})
      if (!request.param(key).empty()) secrets.push_back(request.param(key));
  ASSERT_GE(secrets.size(), 7u);  // the sign-in's code and verifier among them
  for (const std::string& secret : secrets) {
    SCOPED_TRACE(secret);
    EXPECT_EQ(err.find(secret), std::string::npos);
    for (const std::string& text : texts) EXPECT_EQ(text.find(secret), std::string::npos) << text;
    for (const auto& event : app.events()) EXPECT_EQ(event.payload.find(secret), std::string::npos);
  }
}

}  // namespace
}  // namespace kv
