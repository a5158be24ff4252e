// The analyser on real segments: ffmpeg's segment muxer cuts a generated
// minute of tone (quiet, with one loud burst) and test picture into 2-second
// segments and writes segments.csv, as the recorder does; the watcher reads
// the list and the analyser measures every segment with ffmpeg.
#include <thread>

#include <gtest/gtest.h>

#include "engine/analysis/analyser.h"
#include "engine/analysis/segment_measure_run.h"
#include "engine/base/process.h"
#include "engine/capture/segment_watcher.h"
#include "support/fake_tools.h"
#include "support/temp_home.h"

namespace kv {
namespace {

// 60 s of 320x240 picture at 10 frames per second and a 440 Hz tone at -40 dB
// below full level, except from 44 s to 46 s where it is at full level.
void make_segments(const std::filesystem::path& dir, bool with_video = true) {
  std::vector<std::string> argv{"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin"};
  if (with_video) argv.insert(argv.end(), {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=10:duration=60"});
  argv.insert(argv.end(), {"-f", "lavfi", "-i", "sine=frequency=440:duration=60", "-af",
                           "volume='if(between(t,44,46),1,0.01)':eval=frame"});
  if (with_video) argv.insert(argv.end(), {"-c:v", "mpeg2video", "-q:v", "4", "-g", "20"});
  argv.insert(argv.end(), {"-c:a", "aac", "-f", "segment", "-segment_time", "2", "-segment_format", "mpegts",
                           "-reset_timestamps", "1", "-segment_list_type", "csv", "-segment_list",
                           (dir / "segments.csv").string(), (dir / "seg_%06d.ts").string()});
  const auto made = run(argv);
  ASSERT_TRUE(made.has_value()) << made.error();
  ASSERT_TRUE(made->status.success()) << made->err;
}

TEST(AnalyserWithFfmpeg, OneLoudBurstGivesExactlyOneMoment) {
  test::TempDir dir;
  ASSERT_NO_FATAL_FAILURE(make_segments(dir.path()));

  auto [sender, receiver] = make_analyser_channel();
  auto moments = std::make_shared<MomentList>();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  std::thread analyser(
      analyser_thread, std::move(receiver), moments, stop, AnalyserConfig{},
      [](const Segment& segment, bool video) { return measure_segment(segment.path, video); });

  SegmentListWatch watch;
  watch.csv = dir.path() / "segments.csv";
  watch.dir = dir.path();
  SegmentBuffer buffer(600.0);
  EXPECT_EQ(watcher_pass(watch, buffer, sender), 30u);
  sender.reset();  // the analyser ends once it has measured everything
  analyser.join();

  const auto found = take_moments(*moments);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_LE(found[0].start, 24.5);  // 20 s before the burst
  EXPECT_GE(found[0].end, 53.5);    // 8 s after it
  EXPECT_LE(found[0].end - found[0].start, 60.0);
  EXPECT_GT(found[0].loud_db, 20.0);
  EXPECT_GE(found[0].score, 3.0);
}

TEST(AnalyserWithFfmpeg, MeasuresLoudnessAndSceneChange) {
  test::TempDir with_video, audio_only;
  ASSERT_NO_FATAL_FAILURE(make_segments(with_video.path()));
  ASSERT_NO_FATAL_FAILURE(make_segments(audio_only.path(), false));

  struct Case {
    std::filesystem::path segment;
    bool video;
    double loud_min, loud_max;
    bool has_scene;
  };
  const Case cases[] = {
      {with_video.path() / "seg_000000.ts", true, -70.0, -50.0, true},    // quiet tone
      {with_video.path() / "seg_000022.ts", true, -30.0, -10.0, true},    // the burst
      {with_video.path() / "seg_000000.ts", false, -70.0, -50.0, false},  // video analysis off
      {audio_only.path() / "seg_000000.ts", true, -70.0, -50.0, false},   // no picture
      {with_video.path() / "missing.ts", true, -91.0, -91.0, false},      // ffmpeg fails
  };
  for (const auto& c : cases) {
    const auto m = measure_segment(c.segment, c.video);
    EXPECT_GE(m.loud_db, c.loud_min) << c.segment << " video " << c.video;
    EXPECT_LE(m.loud_db, c.loud_max) << c.segment << " video " << c.video;
    EXPECT_EQ(m.scene.has_value(), c.has_scene) << c.segment << " video " << c.video;
  }
}

TEST(AnalyserWithFfmpeg, AHangingMeasuringRunEndsAtItsDeadlineOrWhenItsSessionStops) {
  test::TempDir dir;
  const std::filesystem::path pid_file = dir.path() / "ffmpeg.pid";
  test::FakeTool ffmpeg("ffmpeg", test::hanging_script(pid_file));
  struct Case {
    const char* name;
    bool trip;  // the session stops while the run hangs
    std::string error;
  };
  const Case cases[] = {{"deadline", false, "timed out"}, {"session stops", true, "stopped"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(pid_file);
    // Without a trip only the shortened deadline ends the run.
    ScopedChildDeadline deadline(ChildKind::measure, c.trip ? std::chrono::hours(1) : std::chrono::milliseconds(300));
    auto jobs = std::make_shared<KillSwitch>();
    std::expected<Output, std::string> result;
    std::thread measuring([&] { result = run_measure(dir.path() / "seg.ts", true, jobs); });
    const auto pid = test::wait_for_pid(pid_file);
    ASSERT_TRUE(pid);
    if (c.trip) jobs->trip();
    measuring.join();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
    EXPECT_TRUE(test::process_gone(*pid));
  }
  // The analyser scores such a segment as silence and goes on.
  ScopedChildDeadline deadline(ChildKind::measure, std::chrono::milliseconds(300));
  const SegmentMeasure measured = measure_segment(dir.path() / "seg.ts", true);
  EXPECT_EQ(measured.loud_db, -91.0);
  EXPECT_FALSE(measured.scene);
}

}  // namespace
}  // namespace kv
