// The two publishing tools against the loopback fake of the publishing
// services: what they ask of the same bodies the window's commands run, and
// what they answer.
#include <gtest/gtest.h>

#include "desktop/core/json_reader.h"
#include "desktop/core/json_writer.h"
#include "desktop/mcp/dispatcher.h"
#include "desktop/mcp/tool_calls.h"
#include "support/fake_app_handle.h"
#include "support/publishing_env.h"

namespace kv {
namespace {

// A tool result cut down to what the tests compare: the text of its first content item and whether
// it was marked as an error.
struct Called {
  std::string text;
  bool failed = false;
};

// Calls the tool without any transport, with a fresh application handle that must have received no
// events afterwards. The arguments must be valid JSON, because the parsed value is dereferenced
// unchecked.
Called call(test::PublishingEnv& env, std::string_view tool, const std::string& arguments) {
  test::FakeAppHandle app;
  const McpContext context{*env.state, app, "0.3.6"};
  const nlohmann::json result = mcp_tools_call(context, tool, *parse_json(arguments));
  EXPECT_TRUE(app.events().empty());
  // The presence of "isError" counts, not its value, so a successful result must leave the key
  // out.
  return {result["content"][0]["text"].get<std::string>(), result.contains("isError")};
}

// Puts the escaped path first and closes the object. The rest is either empty or starts with a
// comma: ,"title":"T" gives {"path":"...","title":"T"}.
std::string with_path(const std::filesystem::path& clip, std::string_view rest) {
  std::string out = R"({"path":)";
  append_json_string(out, clip.string());
  return out + std::string(rest) + "}";
}

TEST(McpPublishTools, ATikTokDraftGoesToTheInboxWithoutItsCaption) {
  test::PublishingEnv env;
  env.connect_tiktok("act.live");
  const auto clip = env.clip("clip_1.mp4", 10);
  const Called got = call(env, "publish_tiktok_draft", with_path(clip, R"(,"caption":"hola #clip")"));
  ASSERT_FALSE(got.failed) << got.text;
  // The comparison stops at "tookMs" because the duration differs from run to run.
  EXPECT_TRUE(got.text.starts_with("{\n  \"publishId\": \"v_inbox_file~v2.1\",\n  \"tookMs\": ")) << got.text;
  const auto init = env.fake.requests_to("POST /v2/post/publish/inbox/video/init/");
  ASSERT_EQ(init.size(), 1u);
  EXPECT_EQ(init[0].body.find("hola"), std::string::npos);
  // The direct posting route must stay unused: a draft goes to the inbox route alone.
  EXPECT_TRUE(env.fake.requests_to("POST /v2/post/publish/video/init/").empty());
}

TEST(McpPublishTools, AYouTubeUploadIsPrivateUnlessAskedAndCarriesTheGivenTexts) {
  struct Case {
    const char* name;
    std::string rest;
    std::string metadata;
  };
  // The first case gives a privacy of the wrong type, a number, which falls back to private. In
  // the second, "unlisted" gives way to private because a publishing time is set.
  const Case cases[] = {
      {"defaults", R"(,"title":"Mi clip","privacy":7)",
       R"({"snippet":{"title":"Mi clip","description":"","categoryId":"24"},)"
       R"("status":{"privacyStatus":"private","selfDeclaredMadeForKids":false}})"},
      {"every text", R"(,"title":"T","description":"d","privacy":"unlisted","publish_at":"2026-11-01T21:00:00.000Z")",
       R"({"snippet":{"title":"T","description":"d","categoryId":"24"},)"
       R"("status":{"privacyStatus":"private","selfDeclaredMadeForKids":false,"publishAt":"2026-11-01T21:00:00.000Z"}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new environment for each case starts the fake's request list afresh, so exactly one opened
    // upload is expected each time.
    test::PublishingEnv env;
    env.connect_youtube("ya29.live");
    const auto clip = env.clip("clip_1.mp4", 1000);
    const Called got = call(env, "publish_youtube", with_path(clip, c.rest));
    ASSERT_FALSE(got.failed) << got.text;
    EXPECT_TRUE(got.text.starts_with("{\n  \"tookMs\": ")) << got.text;
    EXPECT_NE(got.text.find("\"url\": \"https://youtu.be/VIDEO1\",\n  \"videoId\": \"VIDEO1\"\n}"), std::string::npos)
        << got.text;
    const auto opens = env.fake.requests_to("POST /upload/youtube/v3/videos");
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].body, c.metadata);
  }
  // The operation's own checks answer as they are.
  test::PublishingEnv env;
  env.connect_youtube("ya29.live");
  const auto clip = env.clip("clip_1.mp4", 1000);
  // An unknown privacy word, unlike the number above, is an error, and it must be found before an
  // upload is opened.
  const Called refused = call(env, "publish_youtube", with_path(clip, R"(,"title":"T","privacy":"friends")"));
  EXPECT_TRUE(refused.failed);
  EXPECT_TRUE(env.fake.requests_to("POST /upload/youtube/v3/videos").empty());
}

}  // namespace
}  // namespace kv
