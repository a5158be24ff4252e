/*
 * Runs the MCP clip tool against recordings prepared on disk and checks the three places where its
 * result shows: the text answer, the clip files and the events sent to the window. The fixture
 * parses the arguments with the program's own JSON reader and passes them to the tool call with a
 * context built on the capture state. One test follows a series that succeeds for every session,
 * the other a series that breaks in the middle.
 */
#include <gtest/gtest.h>

#include "desktop/core/json_reader.h"
#include "desktop/mcp/dispatcher.h"
#include "desktop/mcp/tool_calls.h"
#include "support/capture_media.h"
#include "support/capture_state.h"

namespace fs = std::filesystem;

namespace kv {
namespace {

class McpClipTool : public ::testing::Test {
 protected:
  nlohmann::json call(std::string_view arguments) {
    auto parsed = parse_json(arguments);
    EXPECT_TRUE(parsed);
    return mcp_tools_call(context_, "clip", *parsed);
  }
  std::vector<fs::path> clips() const {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(capture_.clips()))
      if (entry.path().extension() == ".mp4") out.push_back(entry.path());
    return out;
  }

  test::CaptureState capture_;
  // Built from capture_, so it has to be declared after it.
  McpContext context_{capture_.state(), capture_.app(), "0.3.6"};
};

TEST_F(McpClipTool, ClipsEveryRecordingInIdOrderThenTellsTheWindowOfEach) {
  capture_.add_idle_session("test:one", test::make_segments(capture_.tmp() / "one", 10));
  capture_.add_idle_session("test:two", test::make_segments(capture_.tmp() / "two", 10));
  const nlohmann::json result = call(R"({"seconds":2})");  // held at 5 s
  ASSERT_FALSE(result.contains("isError")) << result.dump();
  const std::string text = result["content"][0]["text"];
  auto answer = parse_json(text);
  // The program's reader keeps members in the order written. nlohmann's default object sorts its
  // keys and would hide a wrong order in the check below.
  ASSERT_TRUE(answer && answer->is_array());
  ASSERT_EQ(answer->items.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const JsonValue& clip = answer->items[i];
    std::vector<std::string> keys;
    for (const auto& member : clip.members) keys.push_back(member.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"createdAt", "durationSecs", "path", "streamId", "thumbnail", "tookMs",
                                              "url"}));
    EXPECT_EQ(clip.find("streamId")->uint_value, i + 1);
    EXPECT_TRUE(fs::exists(clip.find("path")->text));
    EXPECT_GE(clip.find("durationSecs")->as_double(), 4.0);  // whole 2-second segments covering 5 s
  }
  // These 20 characters pin the line breaks and the two-blank indentation of the answer.
  EXPECT_EQ(text.substr(0, 20), "[\n  {\n    \"createdAt");
  // One event per clip, in the same order, in the window's own key order.
  const auto events = capture_.app().events_named("mcp-clip");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_TRUE(events[0].payload.starts_with(R"({"streamId":1,"url":"test:one","path":)")) << events[0].payload;
  EXPECT_TRUE(events[1].payload.starts_with(R"({"streamId":2,"url":"test:two","path":)")) << events[1].payload;
}

// The session without segments sits between two good ones, so stopping at the failure and skipping
// over it give different clip counts, 1 and 2. Events can only go out once the whole series has
// succeeded, since the first clip was cut and still none was sent.
TEST_F(McpClipTool, TheFirstFailureEndsTheSeriesAndTheWindowHearsOfNone) {
  capture_.add_idle_session("test:one", test::make_segments(capture_.tmp() / "one", 6));
  capture_.add_idle_session("test:empty", {});
  capture_.add_idle_session("test:three", test::make_segments(capture_.tmp() / "three", 6));
  const nlohmann::json result = call("{}");
  EXPECT_EQ(result, nlohmann::json::parse(
                        R"({"content":[{"text":"No pude crear el clip: buffer is empty","type":"text"}],"isError":true})"));
  EXPECT_EQ(clips().size(), 1u);  // the first stays on disk; the third was never cut
  EXPECT_TRUE(capture_.app().events().empty());
}

}  // namespace
}  // namespace kv
