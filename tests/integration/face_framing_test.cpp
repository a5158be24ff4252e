// Face framing on real pictures: the committed face (a downscale of the
// public-domain NASA astronaut portrait) composited onto clips by ffmpeg,
// analysed with the compiled-in detector; and the zoom's loudness analysis.
#include "engine/render/face_analysis.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine/base/process.h"
#include "engine/render/zoom.h"
#include "support/command_harness.h"
#include "support/fake_app_handle.h"
#include "support/fake_tools.h"
#include "support/temp_home.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

// Makes short clips with the real ffmpeg and checks what the analysis concludes from them: where a
// face is, which framing follows and where the zoom falls. The samples from sample_faces feed
// face_track directly, while decide_framing and find_zoom_window are given the file itself. The
// clips' geometry and timing are chosen so that the expected numbers can be worked out by hand.
// Bad input and a hanging ffmpeg must end in blur and no zoom.
const fs::path kFace = fs::path(KV_SOURCE_DIR) / "tests" / "fixtures" / "face.jpg";

// A grey 1280 x 720 clip at 8 frames a second with the face picture, `size`
// pixels square, at x(t), y.
void make_face_clip(const fs::path& file, double seconds, int size, const std::string& x, int y) {
  // Input 0 is the grey background, 1 the picture and 2 the tone. The picture is looped without
  // end, so shortest=1 is what ends the overlay with the background. The quotes around x let it be
  // an expression in t.
  auto made = run(make_argv(
      {test::real_tool("ffmpeg")->native(), "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi",
       "-i", fmt::format("color=c=gray:size=1280x720:rate=8:duration={}", seconds), "-loop", "1", "-i",
       kFace.native(), "-f", "lavfi", "-i", fmt::format("sine=frequency=300:duration={}", seconds),
       "-filter_complex", fmt::format("[1:v]scale={0}:{0}[f];[0:v][f]overlay=x='{1}':y={2}:shortest=1[v]", size, x, y),
       "-map", "[v]", "-map", "2:a", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac",
       "-t", fmt::format("{}", seconds), file.native()}));
  ASSERT_TRUE(made && made->status.success()) << (made ? made->err : made.error());
}

// Callers compare this with the number of samples, to require a face in each of them.
std::size_t with_face(const std::vector<FaceSample>& samples) {
  return static_cast<std::size_t>(std::count_if(samples.begin(), samples.end(), [](auto& s) { return s.present; }));
}

class FaceFraming : public ::testing::Test {
 protected:
  test::TempHome home;
  // Initialised from home, so it must stay declared after it.
  fs::path clips = home.clips_dir();
  void SetUp() override { fs::create_directories(clips); }
};

TEST_F(FaceFraming, ALargeMovingFaceIsFollowedAndRenders) {
  const fs::path clip = clips / "moving.mp4";
  // The picture moves 20 pixels a second, from x = 0 to about 600 after 30 seconds. Its right edge
  // ends near 1240 and its lower edge stays at 680, so the face never leaves the 1280 x 720 frame.
  make_face_clip(clip, 30, 640, "t*20", 40);
  auto samples = sample_faces(clip, 1280, 720);
  ASSERT_TRUE(samples) << samples.error();
  // 30 seconds give 120 samples, four a second: half of the clip's eight frames a second.
  EXPECT_EQ(samples->size(), 120u);
  EXPECT_EQ(with_face(*samples), samples->size()) << "the detector finds the face in every sample";
  // The face moves right: the path follows.
  const auto path = face_track(*samples, 1280, 720);
  ASSERT_TRUE(path);
  // Requires a clear move to the right, so that jitter in the detector cannot pass for following.
  EXPECT_LT(path->front().offset + 0.3, path->back().offset);

  test::FakeAppHandle app;
  auto state = test::make_test_state();
  // The same clip again, now through the command that the front end calls: the answer must name
  // the face framing, and the result must lie beside the clip with _9x16 added to its name.
  auto got = test::invoke_command(*state, app, "make_vertical",
                                  R"({"path":")" + clip.string() + R"(","layout":"face","captions":false})", false,
                                  std::chrono::minutes(5));
  ASSERT_TRUE(got.ok) << got.body;
  EXPECT_NE(got.body.find(R"("framing":"face")"), std::string::npos) << got.body;
  EXPECT_TRUE(fs::exists(clips / "moving_9x16.mp4"));
}

TEST_F(FaceFraming, ASmallSteadyFaceInACornerIsAWebcam) {
  const fs::path clip = clips / "webcam.mp4";
  // The picture stands still and covers x from 640 to 1280, the right half of the frame. The
  // camera box found must therefore lie within those limits.
  make_face_clip(clip, 6, 640, "640", 0);
  auto samples = sample_faces(clip, 1280, 720);
  ASSERT_TRUE(samples) << samples.error();
  EXPECT_EQ(with_face(*samples), samples->size()) << "the detector finds the face in every sample";
  const Framing stacked = decide_framing(clip, VerticalLayout::Stacked, std::nullopt);
  EXPECT_EQ(stacked.kind, Framing::Kind::Facecam);
  EXPECT_GE(stacked.box.x, 640u);
  EXPECT_LE(stacked.box.x + stacked.box.width, 1280u);
  // A given box wins over the analysis.
  const Framing given = decide_framing(clip, VerticalLayout::Stacked, std::array<double, 4>{0, 0, 0.5, 0.5});
  EXPECT_EQ(given.kind, Framing::Kind::Facecam);
  EXPECT_EQ(given.box, (CameraBox{0, 0, 640, 360}));
}

TEST_F(FaceFraming, NoFaceOrNoPictureIsBlur) {
  const fs::path pattern = clips / "pattern.mp4";
  ASSERT_TRUE(test::make_test_clip(pattern, {.seconds = 3, .width = 640, .height = 360}));
  // Both layouts look for a face, and both fall back to blur when the pattern has none.
  for (auto layout : {VerticalLayout::Face, VerticalLayout::Stacked})
    EXPECT_EQ(decide_framing(pattern, layout, std::nullopt).kind, Framing::Kind::Blur);
  // Center needs no face, so the same clip keeps it.
  EXPECT_EQ(decide_framing(pattern, VerticalLayout::Center, std::nullopt).kind, Framing::Kind::Center);
  // A file that is no video at all.
  const fs::path junk = clips / "junk.mp4";
  test::write_file(junk, "not a video");
  EXPECT_EQ(decide_framing(junk, VerticalLayout::Face, std::nullopt).kind, Framing::Kind::Blur);
  // Even a given box does not help here: its fractions need a picture size, and this file has
  // none.
  EXPECT_EQ(decide_framing(junk, VerticalLayout::Stacked, std::array<double, 4>{0, 0, 0.5, 0.5}).kind,
            Framing::Kind::Blur);
}

TEST_F(FaceFraming, AnAnalysisWhoseFfmpegHangsIsGivenUp) {
  // An ffmpeg that sends nothing, and one that ends its output but never
  // exits: the face analysis and the loudness analysis end all the same,
  // with blur and no zoom, and the hung tool is gone.
  const fs::path clip = clips / "pattern.mp4";
  // Made before the fake tools below take ffmpeg's place, because it needs the real one.
  ASSERT_TRUE(test::make_test_clip(clip, {.seconds = 3, .width = 640, .height = 360}));
  const fs::path pid_file = home.path() / "ffmpeg.pid";
  struct Case {
    const char* what;
    std::string script;
    bool stalls;  // the face analysis fails, rather than finding no frame
  };
  // In the second script exec turns the shell into sleep, so the recorded process id is that of
  // the process that lingers. Closing its outputs lets the reader see the end of the data while
  // the process lives on.
  const Case cases[] = {
      {"silent", test::hanging_script(pid_file), true},
      {"output closed", fmt::format("echo $$ > {}\nexec sleep 1000 >&- 2>&-", test::shell_quote(pid_file.native())),
       false},
  };
  // Shortens the wait for a silent tool to 300 ms for this test, so the hanging scripts are given
  // up quickly.
  ScopedStallLimit stall(std::chrono::milliseconds(300));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::FakeTool ffmpeg("ffmpeg", c.script);
    // Otherwise wait_for_pid below could read the id left by the case before.
    fs::remove(pid_file);
    auto samples = sample_faces(clip, 640, 360);
    // Silence is an error, but output that ends without a frame is a valid, empty list of samples.
    // decide_framing must turn both into blur.
    if (c.stalls) {
      ASSERT_FALSE(samples);
      EXPECT_EQ(samples.error(), "ffmpeg stalled");
    } else {
      ASSERT_TRUE(samples) << samples.error();
      EXPECT_TRUE(samples->empty());
    }
    auto pid = test::wait_for_pid(pid_file);
    ASSERT_TRUE(pid);
    EXPECT_TRUE(test::process_gone(*pid));
    EXPECT_EQ(decide_framing(clip, VerticalLayout::Face, std::nullopt).kind, Framing::Kind::Blur);
    EXPECT_FALSE(find_zoom_window(clip).on);
    EXPECT_TRUE(test::process_gone(*test::wait_for_pid(pid_file)));
  }
}

TEST_F(FaceFraming, TheZoomFindsTheLoudHalfSecond) {
  const fs::path clip = clips / "loud.mp4";
  // The tone plays at full volume from 3 to 3.5 seconds and at 0.02 elsewhere. eval=frame is
  // needed because the volume filter otherwise works out its expression only once, and t would not
  // advance.
  auto made = run(make_argv({test::real_tool("ffmpeg")->native(), "-hide_banner", "-loglevel", "error", "-nostdin",
                             "-y", "-f", "lavfi", "-i", "color=c=black:size=160x90:rate=5:duration=5", "-f", "lavfi",
                             "-i", "sine=frequency=440:duration=5,volume='if(between(t,3,3.5),1,0.02)':eval=frame",
                             "-c:v", "libx264", "-c:a", "aac", clip.native()}));
  ASSERT_TRUE(made && made->status.success());
  const ZoomWindow zoom = find_zoom_window(clip);
  ASSERT_TRUE(zoom.on);
  // The zoom starts 0.1 seconds before the loud part: 3.0 - 0.1 = 2.9, and it ends 1.4 seconds
  // later, near 4.3. The start depends on measured sound and gets a tolerance; the length is
  // fixed, so only rounding is allowed for.
  EXPECT_NEAR(zoom.start, 2.9, 0.06);
  EXPECT_NEAR(zoom.end - zoom.start, 1.4, 1e-9);
  // Without audio there is no zoom.
  const fs::path silent = clips / "silent.mp4";
  ASSERT_TRUE(test::make_test_clip(silent, {.seconds = 4, .audio = false}));
  EXPECT_FALSE(find_zoom_window(silent).on);
}

}  // namespace
}  // namespace kv
