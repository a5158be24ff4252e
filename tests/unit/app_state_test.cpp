/*
 * Checks the starting values of the application state and the small parts around it: a token cache
 * that stops giving out a token before its real end, the current profile id, and the readers that
 * choose between an environment variable and a built-in value. The TokenCache tests pass their own
 * time points, so expiry is checked without waiting.
 */
#include "desktop/app_state.h"

#include <gtest/gtest.h>

#include "desktop/core/env.h"
#include "desktop/current_profile.h"
#include "support/temp_home.h"

namespace kv {
namespace {

using namespace std::chrono_literals;

TEST(TokenCache, KeepsATokenUntilSixtySecondsBeforeItsEnd) {
  TokenCache cache;
  auto t0 = TokenCache::Clock::now();
  EXPECT_EQ(cache.get(t0), std::nullopt);
  cache.store("tok", 3600s, t0);
  EXPECT_EQ(cache.get(t0), "tok");
  // 3600 s less the margin of 60 s leaves 3540 s: at 3539 the token is still given, at 3540 it is
  // not.
  EXPECT_EQ(cache.get(t0 + 3539s), "tok");
  EXPECT_EQ(cache.get(t0 + 3540s), std::nullopt);  // strictly before the expiry only
  cache.clear();
  EXPECT_EQ(cache.get(t0), std::nullopt);
}

TEST(TokenCache, ShortLifetimesAreStoredAlreadyExpired) {
  // Lifetimes up to the margin, zero and negative ones included, leave no usable time at all. The
  // 61 s below leave exactly one second.
  for (auto lifetime : {60s, 30s, 0s, -5s}) {
    TokenCache cache;
    auto t0 = TokenCache::Clock::now();
    cache.store("tok", lifetime, t0);
    EXPECT_EQ(cache.get(t0), std::nullopt) << lifetime.count();
  }
  TokenCache cache;
  auto t0 = TokenCache::Clock::now();
  cache.store("tok", 61s, t0);
  EXPECT_EQ(cache.get(t0), "tok");
  // A lifetime this long can overflow once it is converted to the clock's finer ticks. It must
  // still count as far in the future, and it replaces the token stored before.
  cache.store("huge", std::chrono::seconds(std::numeric_limits<std::int64_t>::max() / 2), t0);
  EXPECT_EQ(cache.get(t0 + 24h * 365), "huge");
}

TEST(AppState, StartValues) {
  Settings settings;
  settings.buffer_minutes = 20;
  AppState state(settings, "/clips");
  EXPECT_EQ(state.next_stream_id.load(), 1u);
  EXPECT_TRUE(state.auto_clips.load());
  EXPECT_FALSE(state.vod_running.load());
  EXPECT_FALSE(state.vod_cancel->load());
  EXPECT_TRUE(state.streams.empty());
  EXPECT_EQ(state.clips_root, "/clips");
  EXPECT_EQ(state.settings.buffer_minutes, 20u);
  EXPECT_EQ(state.youtube_api.token_cache.get(), std::nullopt);
  EXPECT_EQ(state.tiktok_api.token_cache.get(), std::nullopt);
}

TEST(CurrentProfile, SetAndRead) {
  set_current_profile("a1b2c3d4e5f6");
  EXPECT_EQ(current_profile_id(), "a1b2c3d4e5f6");
  set_current_profile("");
  EXPECT_EQ(current_profile_id(), "");
}

TEST(EnvReaders, SetWinsEmptyMeansNoneUnsetGivesDefault) {
  const struct {
    std::optional<std::string> variable;
    std::optional<std::string> fallback;
    std::optional<std::string> expected;
  } cases[] = {
      {std::nullopt, "builtin", "builtin"}, {std::nullopt, std::nullopt, std::nullopt},
      {"mine", "builtin", "mine"},          {" spaced ", std::nullopt, " spaced "},
      {"", "builtin", std::nullopt},        {"\xFF", "builtin", "builtin"},  // not UTF-8 counts as unset
  };
  // All four readers share one signature and must agree on every row of the table.
  for (auto reader : {&env_or_default, &google_env_or_default, &tiktok_env_or_default, &relay_env_or_default}) {
    for (const auto& c : cases) {
      test::ScopedEnv var("KESTRAVO_TEST_VALUE", c.variable);
      EXPECT_EQ(reader("KESTRAVO_TEST_VALUE", c.fallback), c.expected) << c.variable.value_or("<unset>");
    }
  }
}

TEST(EnvReaders, EmptyRelayKeyDisablesEvenWithABuiltInValue) {
  test::ScopedEnv key("KESTRAVO_RELAY_KEY", "");
  EXPECT_EQ(relay_key(), std::nullopt);
  test::ScopedEnv url("KESTRAVO_RELAY_URL", "http://127.0.0.1:9/");
  EXPECT_EQ(relay_url(), "http://127.0.0.1:9/");
  test::ScopedEnv id("KESTRAVO_GOOGLE_CLIENT_ID", std::nullopt);
  // Compared with the built-in value itself, so the test holds whatever that value is.
  EXPECT_EQ(google_client_id(), builtin_google_client_id());
}

}  // namespace
}  // namespace kv
