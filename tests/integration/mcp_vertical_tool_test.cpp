// The make_vertical tool on a real clip with the real ffmpeg and a stand-in
// whisper-cli: which captions it asks the render for, what it answers and
// what the window hears.
#include <gtest/gtest.h>

#include "desktop/core/json_reader.h"
#include "desktop/core/json_writer.h"
#include "desktop/mcp/dispatcher.h"
#include "desktop/mcp/tool_calls.h"
#include "support/command_harness.h"
#include "support/fake_app_handle.h"
#include "support/fake_tools.h"
#include "support/temp_home.h"
#include "support/whisper_stand_in.h"

namespace fs = std::filesystem;

namespace kv {
namespace {

TEST(McpVerticalTool, CaptionsOnlyWhenAskedAndTheSpeechModelIsThereThenTheWindowIsTold) {
  test::TempHome home;
  auto state = test::make_test_state();
  const fs::path clip = home.clips_dir() / "clip_1_30s.mp4";
  fs::create_directories(clip.parent_path());
  test::ClipSpec shape;
  shape.seconds = 3;
  shape.width = 640;
  shape.height = 360;
  auto made = test::make_test_clip(clip, shape);
  ASSERT_TRUE(made) << made.error();
  const fs::path srt = home.path() / "words.srt";
  const fs::path whisper_log = home.path() / "whisper.log";
  test::write_file(srt, test::word_srt({"hola", "mundo"}, 0.5, 0.5, 0.4));
  test::FakeTool whisper("whisper-cli", test::whisper_stand_in(srt, whisper_log));
  const fs::path model = home.data_dir() / "models" / "ggml-base.bin";

  struct Case {
    const char* captions;  // the argument as sent
    bool model;
    bool transcribed;
  };
  const Case cases[] = {
      {R"(,"captions":true)", false, false},  // no model: rendered without captions, not refused
      {R"(,"captions":false)", true, false},
      {"", true, true},
      {R"(,"captions":"no")", true, true},  // only the boolean false says no
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.captions);
    if (c.model) {
      fs::create_directories(model.parent_path());
      test::write_file(model, "model");
    } else {
      fs::remove(model);
    }
    fs::remove(whisper_log);
    test::FakeAppHandle app;
    const McpContext context{*state, app, "0.3.6"};
    std::string arguments = R"({"layout":"center")" + std::string(c.captions) + R"(,"path":)";
    append_json_string(arguments, clip.string());
    arguments += "}";
    const nlohmann::json result = mcp_tools_call(context, "make_vertical", *parse_json(arguments));
    ASSERT_FALSE(result.contains("isError")) << result.dump();

    auto answer = parse_json(result["content"][0]["text"].get<std::string>());
    ASSERT_TRUE(answer && answer->is_object());
    std::vector<std::string> keys;
    for (const auto& member : answer->members) keys.push_back(member.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"captions", "encoder", "framing", "path", "renderMs", "thumbnail",
                                              "transcribeMs"}));
    EXPECT_EQ(answer->find("captions")->uint_value > 0, c.transcribed);
    EXPECT_EQ(fs::exists(whisper_log), c.transcribed);
    EXPECT_EQ(answer->find("framing")->text, "center");
    EXPECT_TRUE(fs::exists(answer->find("path")->text));

    const auto events = app.events_named("mcp-vertical");
    ASSERT_EQ(events.size(), 1u);
    std::string source;
    append_json_string(source, clip.string());
    // The source as the assistant gave it, the result in the window's order.
    EXPECT_TRUE(events[0].payload.starts_with(R"({"source":)" + source + R"(,"vertical":{"path":)"))
        << events[0].payload;
    EXPECT_TRUE(parse_json(events[0].payload));
  }
}

}  // namespace
}  // namespace kv
