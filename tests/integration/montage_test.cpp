// The montage with the real ffmpeg, through the command layer and the job.
#include <algorithm>
#include <chrono>
#include <cmath>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "desktop/editing/clip_renders.h"
#include "engine/media/encode.h"
#include "engine/media/probe.h"
#include "support/capture_media.h"
#include "support/capture_state.h"
#include "support/command_harness.h"
#include "support/edit_media.h"
#include "support/fake_tools.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Builds small clips in a temporary clips folder, asks for a montage and inspects the files that
// come out. Requests normally go through the command layer as JSON built by call(); two checks
// call make_montage directly, for a NaN length and for a time limit that the JSON built here has
// no field for. The result is found by listing the folder, so source clips must be named clip_ or
// montages() would count them as output. FakeTool wrappers record the runs of ffprobe or ffmpeg
// while still passing the work to the real tool.
class Montage : public ::testing::Test {
 protected:
  test::CaptureState cs;

  void SetUp() override { fs::create_directories(cs.clips()); }
  test::CommandOutcome call(const std::vector<fs::path>& clips, double seconds) {
    std::string paths;
    for (const auto& clip : clips) paths += (paths.empty() ? "" : ",") + test::json_path(clip);
    return test::invoke_command(cs.state(), cs.app(), "make_montage",
                                fmt::format(R"({{"paths":[{}],"seconds":{}}})", paths, seconds), false,
                                test::kRenderAnswerLimit);
  }
  fs::path clip(std::string name, const test::ClipSpec& shape) {
    const fs::path file = cs.clips() / name;
    EXPECT_TRUE(test::make_test_clip(file, shape));
    return file;
  }
  // The montages in the clips folder.
  std::vector<std::string> montages() const {
    std::vector<std::string> names;
    for (const auto& name : test::names_in(cs.clips()))
      if (!name.starts_with("clip_")) names.push_back(name);
    return names;
  }
};

TEST_F(Montage, JoinsTheTailsIntoOneFullHdVideoWithCrossFades) {
  // The sources differ in size, shape and frame rate, so the fixed size and rate checked below
  // cannot simply come from one of them.
  const auto a = clip("clip_1_chat.mp4", {.seconds = 5, .width = 320, .height = 240});
  const auto b = clip("clip_2_chat.mp4", {.seconds = 2, .width = 640, .height = 360, .rate = 30});
  const auto c = clip("clip_3_chat.mp4", {.seconds = 0.8, .width = 240, .height = 320});
  // Segments 4 s, 2 s (whole) and 0.8 s (whole, not stretched): 6.8 s less two fades.
  auto got = call({a, b, c}, 4);
  ASSERT_TRUE(got.ok) << got.body;
  ASSERT_EQ(montages().size(), 2u) << "the montage and its still";
  // Index 1 relies on the names being listed in order: the still and the video share a stem, and
  // .jpg sorts before .mp4.
  const fs::path made = cs.clips() / montages()[1];
  EXPECT_TRUE(made.filename().string().starts_with("resumen_")) << made;
  EXPECT_TRUE(got.body.starts_with(R"({"path":)" + test::json_path(made))) << got.body;
  EXPECT_EQ(probe_size(made).value_or(std::pair(0u, 0u)), std::pair(1920u, 1080u));
  EXPECT_EQ(test::frame_rate(made), "30/1");
  EXPECT_EQ(test::stream_kinds(made), "video,audio");
  // Each fade overlaps its neighbours by 0.5 s: 4 + 2 + 0.8 - 2 * 0.5 = 5.8. The tolerance is two
  // frames at 30 per second.
  EXPECT_NEAR(probe_duration(made).value_or(0), 5.8, 2.0 / 30);
  EXPECT_EQ(montages()[0], made.stem().string() + ".jpg");

  // One clip without sound: no sound at all.
  const auto mute = clip("clip_4_chat.mp4", {.seconds = 2, .audio = false});
  auto silent = call({a, mute}, 4);
  ASSERT_TRUE(silent.ok) << silent.body;
  // The reply opens with {"path":" which is 9 characters, so the path runs from index 9 to the
  // next quote.
  const fs::path quiet = silent.body.substr(9, silent.body.find('"', 9) - 9);
  EXPECT_EQ(test::stream_kinds(quiet), "video");
  // Two segments have one fade: 4 + 2 - 0.5 = 5.5.
  EXPECT_NEAR(probe_duration(quiet).value_or(0), 5.5, 2.0 / 30);
}

TEST_F(Montage, RefusalsStartNothing) {
  const auto a = clip("clip_1_chat.mp4", {.seconds = 2});
  const auto tiny = clip("clip_2_chat.mp4", {.seconds = 0.3});
  test::FakeTool ffprobe("ffprobe", test::logging_script(cs.tmp() / "probes", test::real_tool("ffprobe")));
  const std::vector<fs::path> eleven(11, a);
  struct Case {
    std::vector<fs::path> clips;
    double seconds;
    std::string error;
  };
  // 3.9 and 30.1 lie just outside the accepted lengths, while 4 and 30 get past that check and
  // fail on something else. The clips folder exists but is not a file, so it gets the same answer
  // as a missing clip.
  const Case cases[] = {
      {{a, a}, 3.9, "Duración por clip no válida"},
      {{a, a}, 30.1, "Duración por clip no válida"},
      {{a, cs.clips() / "gone.mp4"}, 4, "El clip ya no existe"},
      {{a, cs.clips()}, 4, "El clip ya no existe"},
      {{a}, 4, "No pude crear el resumen: un resumen lleva de 2 a 10 clips"},
      {eleven, 30, "No pude crear el resumen: un resumen lleva de 2 a 10 clips"},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.clips, c.seconds).body, c.error) << c.seconds;
  // Not a number (no JSON form: straight to the body).
  EXPECT_EQ(make_montage(cs.state(), {a.string(), a.string()}, std::nan("")).error(), "Duración por clip no válida");
  // Checked before the next request, which does measure its clips and would create the log.
  EXPECT_FALSE(fs::exists(cs.tmp() / "probes")) << "a refused montage measured its clips";

  // A piece shorter than the fade would make ffmpeg wait for ever: refused
  // after measuring, before rendering.
  auto too_short = call({a, tiny}, 4);
  EXPECT_EQ(too_short.body, "No pude crear el resumen: clip too short for the fade: clip_2_chat.mp4");
  EXPECT_TRUE(montages().empty());
}

TEST_F(Montage, AnFfmpegThatStopsProgressingIsEndedAndLeavesNothing) {
  // 0.3 s of picture with 2 s of sound passes the length check; ffmpeg's
  // cross-fade then waits for picture that never comes.
  const auto a = clip("clip_1_chat.mp4", {.seconds = 3});
  // The sound makes the file 2 s long as a whole, which hides that its picture is shorter than the
  // 0.5 s fade.
  const auto short_picture = clip("clip_2_chat.mp4", {.seconds = 0.3, .audio_seconds = 2});
  auto made = make_montage(cs.state(), {a.string(), short_picture.string()}, 4, MontageOptions{3s});
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), "No pude crear el resumen: ffmpeg stalled");
  EXPECT_TRUE(montages().empty());
  EXPECT_TRUE(test::no_children_left());
}

TEST_F(Montage, TheSoftwareEncoderIsRememberedOnceTheFirstFails) {
  const auto a = clip("clip_1_chat.mp4", {.seconds = 2});
  const auto b = clip("clip_2_chat.mp4", {.seconds = 2});
  const fs::path log = cs.tmp() / "calls";
  test::FakeTool ffmpeg("ffmpeg", test::logging_script(log, test::real_tool("ffmpeg")));
  // The trace below needs an unset preference: one left by an earlier render would skip the first
  // attempt.
  ASSERT_EQ(preferred_encoder(), std::nullopt);
  auto first = call({a, b}, 4);
  ASSERT_TRUE(first.ok) << first.body;
  auto second = call({b, a}, 4);
  ASSERT_TRUE(second.ok) << second.body;
  std::vector<std::string> encoders;
  for (const auto& args : test::logged_calls(log)) {
    // The encoder is the argument after -c:v. Runs without that option are passed over.
    const auto at = std::ranges::find(args, "-c:v");
    if (at != args.end() && std::next(at) != args.end()) encoders.push_back(*std::next(at));
  }
  // The first montage tries videotoolbox, fails and falls back to libx264; the second goes
  // straight to libx264. This holds only where the videotoolbox encoder cannot be used.
  EXPECT_EQ(encoders, (std::vector<std::string>{"h264_videotoolbox", "libx264", "libx264"}));
  EXPECT_EQ(preferred_encoder(), 1u);
}

}  // namespace
}  // namespace kv
