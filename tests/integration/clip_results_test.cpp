#include <gtest/gtest.h>

#include "desktop/clips/clip_records.h"
#include "desktop/json_forms.h"
#include "desktop/startup.h"
#include "engine/base/process.h"
#include "support/fake_tools.h"
#include "support/temp_home.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(ClipResults, FinishedClipGetsItsStillAndLength) {
  test::TempDir dir;
  fs::path clip = dir.path() / "clip_1700000000000_30s.mp4";
  auto made = run({(test::shared_tools_dir() / "ffmpeg").string(), "-hide_banner", "-nostdin", "-loglevel", "error",
                   "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=2", "-c:v", "libx264", "-pix_fmt",
                   "yuv420p", clip.string()});
  ASSERT_TRUE(made && made->status.success());

  ClipResult r = make_clip_result(clip, 1234567us);
  EXPECT_EQ(r.path, clip);
  ASSERT_TRUE(r.thumbnail.has_value());
  EXPECT_EQ(*r.thumbnail, dir.path() / "clip_1700000000000_30s.jpg");
  EXPECT_GT(fs::file_size(*r.thumbnail), 0u);
  // The source is 50 frames at 25 a second; 0.1 s allows a drift of two frames.
  EXPECT_NEAR(r.duration_secs, 2.0, 0.1);
  // 1234567 µs is 1234.567 ms: the fraction is dropped, not rounded up to 1235.
  EXPECT_EQ(r.took_ms, 1234u);
}

TEST(ClipResults, UnreadableClipStillGivesARecord) {
  test::TempDir dir;
  fs::path clip = dir.path() / "broken.mp4";
  test::write_file(clip, "not a video");
  ClipResult r = make_clip_result(clip, 5ms);
  EXPECT_FALSE(r.thumbnail.has_value());
  EXPECT_EQ(r.duration_secs, 0.0);
  EXPECT_EQ(write_clip_result(r),
            R"({"path":")" + clip.string() + R"(","thumbnail":null,"durationSecs":0.0,"tookMs":5})");
}

TEST(WarmUp, RunsYtDlpVersionOnce) {
  test::TempDir dir;
  fs::path marker = dir.path() / "args";
  test::FakeTool ytdlp("yt-dlp", "echo \"$@\" >> " + test::shell_quote(marker.string()) + "\necho 2025.01.01");
  warm_up_ytdlp();
  EXPECT_EQ(test::read_file(marker), "--version\n");
}

TEST(WarmUp, AMissingYtDlpLeavesNoTrace) {
  test::TempDir empty;
  test::FakeTool ytdlp("yt-dlp", "exit 0");
  fs::remove(ytdlp.path());
  // PATH names only an empty folder, so an installed yt-dlp cannot be found either.
  test::ScopedEnv path("PATH", empty.path().string());
  testing::internal::CaptureStderr();
  warm_up_ytdlp();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace kv
