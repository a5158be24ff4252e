// The main road through the command layer: a "test:" recording started,
// listed, clipped, previewed, paused, resumed and stopped with the replies the
// page receives.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "desktop/core/json_reader.h"
#include "support/capture_media.h"
#include "support/capture_state.h"
#include "support/command_harness.h"

namespace kv {
namespace {

using namespace std::chrono_literals;

// Drives a single session through the commands by name and JSON arguments, comparing reply text
// exactly where it is predictable and by fragment where it is not. The steps share one
// CaptureState and build on each other: the id given by the first successful start is used until
// the stop, and the clip's path is used again for the trim and the final file check. Moving a step
// changes what later ones should see.
TEST(CaptureCommands, TestSourceFromStartToStop) {
  test::CaptureState cs;
  // A refusal counts as an answer too, so this checks only that the command exists and replied
  // exactly once; success or failure is left to the caller through ok and body.
  auto call = [&](std::string_view name, std::string args) {
    auto outcome = test::invoke_command(cs.state(), cs.app(), name, std::move(args));
    EXPECT_TRUE(outcome.known && outcome.answered && outcome.answers == 1) << name;
    return outcome;
  };

  auto refused = call("start_stream", R"({"url":"rtmp://x"})");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.body, "Pega un link que empiece por https://");

  // The spaces around the link are dropped, and the refused start before it used up no id, so this
  // session gets 1.
  auto started = call("start_stream", R"({"url":" test: "})");
  ASSERT_TRUE(started.ok) << started.body;
  EXPECT_EQ(started.body, R"({"id":1,"url":"test:","bufferedSecs":0.0,"uptimeSecs":0,"alive":true,"paused":false,)"
                          R"("chatLive":false,"seriesSecs":null,"seriesMade":0})");

  auto series = call("set_series", R"({"id":1,"secs":30})");
  ASSERT_TRUE(series.ok) << series.body;
  EXPECT_NE(series.body.find(R"("seriesSecs":30.0,"seriesMade":0})"), std::string::npos) << series.body;
  EXPECT_EQ(call("set_series", R"({"id":1,"secs":5})").body, "Cada clip debe durar entre 10 y 120 s");

  EXPECT_EQ(call("create_clip", R"({"id":1,"secs":0})").body, "La duración debe estar entre 1 y 600 s");
  EXPECT_EQ(call("stream_preview", R"({"id":1})").body, "null");  // nothing buffered yet
  // The preview and the clip below need recorded material, so this polls until bufferedSecs is no
  // longer 0.0, for at most 15 s.
  ASSERT_TRUE(test::wait_until(
      [&] { return call("list_streams", "{}").body.find(R"("bufferedSecs":0.0)") == std::string::npos; }, 15s));

  auto clip = call("create_clip", R"({"id":1,"secs":2})");
  ASSERT_TRUE(clip.ok) << clip.body;
  auto info = parse_json(clip.body);
  ASSERT_TRUE(info && info->is_object());
  // Compared as an ordered list, so a reordered, missing or extra key fails.
  std::vector<std::string> keys;
  for (const auto& m : info->members) keys.push_back(m.key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"streamId", "url", "path", "thumbnail", "durationSecs", "tookMs", "createdAt"}));
  std::string path = info->find("path")->text;
  EXPECT_TRUE(path.ends_with("_2s.mp4")) << path;

  auto preview = call("stream_preview", R"({"id":1})");
  EXPECT_TRUE(preview.body.starts_with(R"("data:image/jpeg;base64,)")) << preview.body.substr(0, 40);
  EXPECT_EQ(call("stream_play_url", R"({"id":1})").body, "null");
  EXPECT_EQ(call("channel_is_live", R"({"url":"ftp://x"})").body, "Link no válido");
  // Start and end are both 1, an empty range, which is refused.
  EXPECT_EQ(call("trim_clip", fmt::format(R"({{"path":"{}","start":1,"end":1}})", path)).body,
            "Rango de recorte no válido");

  auto paused = call("pause_stream", R"({"id":1})");
  EXPECT_NE(paused.body.find(R"("alive":false,"paused":true)"), std::string::npos) << paused.body;
  auto resumed = call("resume_stream", R"({"id":1})");
  EXPECT_NE(resumed.body.find(R"("alive":true,"paused":false)"), std::string::npos) << resumed.body;
  EXPECT_EQ(call("resume_stream", R"({"id":2})").body, "Ese stream ya no existe");

  EXPECT_EQ(call("stop_stream", R"({"id":1})").body, "null");
  // Stopping an id that is already gone gives the same null, not an error.
  EXPECT_EQ(call("stop_stream", R"({"id":1})").body, "null");
  EXPECT_EQ(call("list_streams", "{}").body, "[]");
  EXPECT_EQ(call("create_clip", R"({"id":1,"secs":2})").body, "Ese stream ya no está activo");
  // The saved clip outlives the session it was cut from.
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_TRUE(test::no_children_left());
}

}  // namespace
}  // namespace kv
