// Statistics and title changes against the loopback fake.
#include "desktop/publishing/youtube_videos.h"

#include <gtest/gtest.h>

#include "support/command_harness.h"
#include "support/fake_app_handle.h"
#include "support/publishing_env.h"

namespace kv {
namespace {

TEST(YouTubeStats, ReadsCountsAndRefusesBadIdsUnasked) {
  test::PublishingEnv env;
  env.connect_youtube("ya29.live");
  test::FakeAppHandle app;
  // Counts are expected as strings of digits. "1234" and "+7" are read; "-5", the bare number
  // 1234, the empty string and 18446744073709551616 (2^64, one more than 64 bits hold) all give 0.
  // A title that is not a string becomes empty, and an item without an id still gets its row.
  env.fake.set_videos_reply(200, R"({"items":[)"
                                 R"({"id":"abc","snippet":{"title":"Uno"},"statistics":{"viewCount":"1234","likeCount":"+7","commentCount":"-5"}},)"
                                 R"({"id":"def","statistics":{"viewCount":1234,"commentCount":"18446744073709551616"}},)"
                                 R"({"snippet":{"title":5},"statistics":{"viewCount":""}}]})");
  auto stats = test::invoke_command(*env.state, app, "youtube_stats", R"({"ids":["abc","def"]})");
  ASSERT_TRUE(stats.ok) << stats.body;
  EXPECT_EQ(stats.body, R"([{"id":"abc","title":"Uno","views":1234,"likes":7,"comments":0},)"
                        R"({"id":"def","title":"","views":0,"likes":0,"comments":0},)"
                        R"({"id":"","title":"","views":0,"likes":0,"comments":0}])");
  auto asked = env.fake.requests_to("GET /youtube/v3/videos");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].param("part"), "statistics,snippet");
  // Both ids travel in a single request, separated by a comma.
  EXPECT_EQ(asked[0].param("id"), "abc,def");
  EXPECT_EQ(asked[0].authorization, "Bearer ya29.live");

  // Holds 51 ids despite its name; the closing bracket is added in the list below. The other bad
  // lists hold an id with a dot, one with a space and one of 21 characters.
  std::string fifty = "[";
  for (int i = 0; i < 51; ++i) fifty += std::string(i ? "," : "") + "\"abcdefghijk\"";
  for (std::string ids : {fifty + "]", std::string(R"(["a.b"])"), std::string(R"(["a b"])"),
                          "[\"" + std::string(21, 'a') + "\"]"}) {
    auto refused = test::invoke_command(*env.state, app, "youtube_stats", R"({"ids":)" + ids + "}");
    EXPECT_EQ(refused.body, "Ids de video no válidos") << ids;
  }
  // An empty list is no error: it gives an empty answer without asking the service, so the count
  // below is still the one request from the start.
  EXPECT_EQ(test::invoke_command(*env.state, app, "youtube_stats", R"({"ids":[]})").body, "[]");
  EXPECT_EQ(env.fake.requests_to("GET /youtube/v3/videos").size(), 1u);
}

TEST(YouTubeSetTitle, SendsTheSnippetBackWithoutTheKeysTheServiceFills) {
  test::PublishingEnv env;
  env.connect_youtube("ya29.live");
  test::FakeAppHandle app;
  // The snippet mixes keys that must go back with keys that must not: the date, the channel's id
  // and title, the thumbnails, the live state and the localized texts are left out of the update.
  env.fake.set_videos_reply(
      200, R"({"items":[{"id":"abc","snippet":{"publishedAt":"2025","channelId":"C","title":"Viejo",)"
           R"("description":"d","thumbnails":{"default":{}},"channelTitle":"T","tags":["a"],"categoryId":"24",)"
           R"("liveBroadcastContent":"none","localized":{"title":"Viejo"},"defaultLanguage":"es","rating":1.5}}]})");
  auto changed = test::invoke_command(*env.state, app, "youtube_set_title", R"({"id":"abc","title":"  Nuevo  "})");
  ASSERT_TRUE(changed.ok) << changed.body;
  EXPECT_EQ(changed.body, "null");
  auto put = env.fake.requests_to("PUT /youtube/v3/videos");
  ASSERT_EQ(put.size(), 1u);
  EXPECT_EQ(put[0].param("part"), "snippet");
  // The remaining keys keep their order and values, even the unfamiliar "rating" with its
  // fraction, and only the title is replaced, trimmed. Sending the whole snippet matters because
  // YouTube's update drops properties that are left out.
  EXPECT_EQ(put[0].body, R"({"id":"abc","snippet":{"title":"Nuevo","description":"d","tags":["a"],"categoryId":"24",)"
                         R"("defaultLanguage":"es","rating":1.5}})");

  // An empty list means that the video is gone; the command stops there and sends no update.
  env.fake.set_videos_reply(200, R"({"items":[]})");
  EXPECT_EQ(test::invoke_command(*env.state, app, "youtube_set_title", R"({"id":"zzz","title":"T"})").body,
            "Ese video ya no está en tu canal");
  for (const char* title : {"   ", "a<b"}) {
    auto refused = test::invoke_command(*env.state, app, "youtube_set_title",
                                        std::string(R"({"id":"abc","title":")") + title + "\"}");
    EXPECT_EQ(refused.body, "El título debe tener de 1 a 100 caracteres y sin < >");
  }
  // Still the one PUT from the successful change: neither the missing video nor the bad titles led
  // to another.
  EXPECT_EQ(env.fake.requests_to("PUT /youtube/v3/videos").size(), 1u);
}

TEST(YouTubeAccount, ChannelAndDisconnect) {
  test::PublishingEnv env;
  test::FakeAppHandle app;
  EXPECT_EQ(test::invoke_command(*env.state, app, "youtube_channel").body, "null");
  env.connect_youtube();
  // The name is returned as a JSON string, hence the quotes; without an account the answer is
  // null.
  EXPECT_EQ(test::invoke_command(*env.state, app, "youtube_channel").body, "\"Mi canal\"");
  EXPECT_EQ(test::invoke_command(*env.state, app, "youtube_disconnect").body, "null");
  EXPECT_EQ(test::invoke_command(*env.state, app, "youtube_channel").body, "null");
  // Disconnecting must also empty the token cache, or a token that is still valid could go on
  // serving calls after the account was removed.
  EXPECT_EQ(env.state->youtube_api.token_cache.get(), std::nullopt);
  // The id itself is acceptable, so the refusal can only come from the missing account.
  EXPECT_EQ(test::invoke_command(*env.state, app, "youtube_stats", R"({"ids":["a"]})").body,
            "Conecta tu cuenta de YouTube primero");
}

}  // namespace
}  // namespace kv
