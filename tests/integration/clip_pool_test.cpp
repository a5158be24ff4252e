// The clip pool's warm ffmpeg processes with real ffmpeg: what they make, what
// happens when one of them is broken, and that they live exactly as long as
// the recordings.
#include "engine/capture/clip_pool.h"

#include <chrono>
#include <csignal>
#include <fstream>
#include <iterator>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "desktop/app_state.h"
#include "desktop/streams/streams.h"
#include "engine/base/process.h"
#include "engine/capture/capture_session.h"
#include "engine/capture/clip_save.h"
#include "engine/media/stills.h"
#include "support/capture_media.h"
#include "support/capture_state.h"
#include "support/fake_tools.h"
#include "support/temp_home.h"

namespace kv {
namespace {

using namespace std::chrono_literals;

bool both_waiting(const ClipPool& pool) { return pool.waiting_cut() && pool.waiting_still(); }

// The state letter of /proc/{pid}/stat ('Z' for a zombie, 'T' when stopped).
char process_state(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto name_end = text.rfind(')');
  return name_end == std::string::npos || name_end + 2 >= text.size() ? '?' : text[name_end + 2];
}

class ClipPoolTest : public testing::Test {
 protected:
  void SetUp() override {
    segments = test::make_segments(tmp.path() / "session", 8);
    ASSERT_EQ(segments.size(), 4u);
  }
  test::TempDir tmp;
  std::vector<Segment> segments;
  std::filesystem::path clips = tmp.path() / "clips";
};

TEST_F(ClipPoolTest, WarmProcessesMakeTheSameFilesAsColdOnes) {
  std::optional<pid_t> cut, still;
  std::expected<ClipResult, std::string> warm = std::unexpected("not cut");
  {
    ClipPool::Lease lease = clip_pool().hold(clips);
    ASSERT_TRUE(test::wait_until([] { return both_waiting(clip_pool()); }, 20s));
    cut = clip_pool().waiting_cut();
    still = clip_pool().waiting_still();
    warm = save_clip(segments, clips, "warm");
    ASSERT_TRUE(warm) << warm.error();
    // The waiting processes did the work and are replaced by new ones.
    EXPECT_TRUE(test::process_gone(*cut));
    EXPECT_TRUE(test::process_gone(*still));
    ASSERT_TRUE(test::wait_until([] { return both_waiting(clip_pool()); }, 20s));
    EXPECT_NE(clip_pool().waiting_cut(), cut);
    EXPECT_NE(clip_pool().waiting_still(), still);
  }
  // The last lease is gone: the pool keeps nothing, and the next clip is cold.
  EXPECT_FALSE(clip_pool().waiting_cut());
  EXPECT_FALSE(clip_pool().waiting_still());
  auto cold = save_clip(segments, clips, "cold");
  ASSERT_TRUE(cold) << cold.error();

  EXPECT_EQ(test::read_file(warm->path), test::read_file(cold->path));
  ASSERT_TRUE(warm->thumbnail && cold->thumbnail);
  EXPECT_EQ(test::read_file(*warm->thumbnail), test::read_file(*cold->thumbnail));
  EXPECT_DOUBLE_EQ(warm->duration_secs, cold->duration_secs);
  EXPECT_TRUE(test::no_children_left());
}

// A warm process that was killed or stopped while it waited is no use: the
// clip is cut by a new process all the same, and the pool gets a new one.
TEST_F(ClipPoolTest, BrokenWarmProcessesAreReplacedAndTheClipIsCutCold) {
  auto reference = save_clip(segments, clips, "reference");
  ASSERT_TRUE(reference && reference->thumbnail);
  struct Case {
    const char* what;
    int signal;
    char state;  // what /proc shows once the signal has arrived
  };
  // A stopped process handed out by mistake would hang the cut: a short
  // deadline turns that fault into a failure here rather than a hung test.
  ScopedChildDeadline cut_deadline(ChildKind::cut, 20s);
  ScopedChildDeadline still_deadline(ChildKind::still, 20s);
  for (const Case& c : {Case{"killed", SIGKILL, 'Z'}, Case{"stopped", SIGSTOP, 'T'}}) {
    SCOPED_TRACE(c.what);
    ClipPool::Lease lease = clip_pool().hold(clips);
    ASSERT_TRUE(test::wait_until([] { return both_waiting(clip_pool()); }, 20s));
    const pid_t cut = *clip_pool().waiting_cut();
    const pid_t still = *clip_pool().waiting_still();
    ::kill(cut, c.signal);
    ::kill(still, c.signal);
    ASSERT_TRUE(
        test::wait_until([&] { return process_state(cut) == c.state && process_state(still) == c.state; }, 10s));

    auto clip = save_clip(segments, clips, c.what);
    ASSERT_TRUE(clip) << clip.error();
    EXPECT_EQ(test::read_file(clip->path), test::read_file(reference->path));
    ASSERT_TRUE(clip->thumbnail);
    EXPECT_EQ(test::read_file(*clip->thumbnail), test::read_file(*reference->thumbnail));
    EXPECT_TRUE(test::process_gone(cut));
    EXPECT_TRUE(test::process_gone(still));
    ASSERT_TRUE(test::wait_until([&] { return both_waiting(clip_pool()); }, 20s));
    EXPECT_NE(clip_pool().waiting_cut(), cut);
    EXPECT_NE(clip_pool().waiting_still(), still);
  }
  EXPECT_TRUE(test::no_children_left());
}

// A warm process that dies once it has its work (here a stand-in that reads
// the work, then kills itself) says nothing about the work: it is done again
// by a new process.
TEST_F(ClipPoolTest, WarmProcessThatDiesWithItsWorkIsRunAgainCold) {
  auto ffmpeg = test::real_tool("ffmpeg");
  ASSERT_TRUE(ffmpeg);
  auto reference = save_clip(segments, clips, "reference");
  ASSERT_TRUE(reference && reference->thumbnail);
  // A fault that hangs fails here instead of hanging the test.
  ScopedChildDeadline cut_deadline(ChildKind::cut, 20s);
  ScopedChildDeadline still_deadline(ChildKind::still, 20s);
  // The first process of each kind fails with its work; every later one is
  // the real ffmpeg.
  const auto marker = tmp.path() / "dies";
  test::FakeTool stand_in("ffmpeg",
                          fmt::format("kind=still; case \"$*\" in *concatf*) kind=cut;; esac\n"
                                      "if mkdir {}-$kind 2>/dev/null; then cat > /dev/null; kill -9 $$; fi\n"
                                      "exec {} \"$@\"\n",
                                      test::shell_quote(marker.string()), test::shell_quote(ffmpeg->string())));
  std::expected<ClipResult, std::string> clip = std::unexpected("not cut");
  {
    ClipPool::Lease lease = clip_pool().hold(clips);
    ASSERT_TRUE(test::wait_until([] { return both_waiting(clip_pool()); }, 20s));
    clip = save_clip(segments, clips, "dies");
  }
  ASSERT_TRUE(clip) << clip.error();
  EXPECT_TRUE(std::filesystem::is_directory(marker.string() + "-cut"));
  EXPECT_TRUE(std::filesystem::is_directory(marker.string() + "-still"));
  EXPECT_EQ(test::read_file(clip->path), test::read_file(reference->path));
  ASSERT_TRUE(clip->thumbnail);
  EXPECT_EQ(test::read_file(*clip->thumbnail), test::read_file(*reference->thumbnail));
  EXPECT_TRUE(test::no_children_left());
}

// A warm cut that hangs with its work is killed at its deadline and the clip
// fails then, with nothing left behind: the work is not handed to a second
// process that would make the caller wait another whole deadline. Each
// stand-in notes the work it was given, so the count of runs shows it.
TEST_F(ClipPoolTest, WarmCutThatHangsWithItsWorkFailsAtItsDeadlineWithoutASecondRun) {
  auto ffmpeg = test::real_tool("ffmpeg");
  ASSERT_TRUE(ffmpeg);
  const auto runs = tmp.path() / "cut-runs";
  test::FakeTool stand_in("ffmpeg", fmt::format("case \"$*\" in *concatf*) cat > /dev/null; echo cut >> {}; "
                                                "exec sleep 1000;; esac\n"
                                                "exec {} \"$@\"\n",
                                                test::shell_quote(runs.string()), test::shell_quote(ffmpeg->string())));
  ScopedChildDeadline cut_deadline(ChildKind::cut, 1s);
  std::expected<ClipResult, std::string> clip = std::unexpected("not cut");
  {
    ClipPool::Lease lease = clip_pool().hold(clips);
    ASSERT_TRUE(test::wait_until([] { return both_waiting(clip_pool()); }, 20s));
    clip = save_clip(segments, clips, "hangs");
  }
  ASSERT_FALSE(clip);
  EXPECT_EQ(clip.error(), "timed out");
  EXPECT_EQ(test::read_file(runs), "cut\n");
  EXPECT_TRUE(std::filesystem::is_empty(clips));
  EXPECT_TRUE(test::no_children_left());
}

// The still of a clip of the "test:" recording, made by the warm process, has
// the bytes the earlier still command (frame picked by an output seek after
// every frame was scaled, a thread per core) writes from the finished clip and
// from its first segment.
TEST(ClipPoolStill, HasTheBytesOfTheEarlierStillCommand) {
  test::TempDir tmp;
  test::ScopedEnv tmpdir{"TMPDIR", tmp.path().string()};
  auto session = start_capture("test:", 600.0, RecorderTools{"ffmpeg", "yt-dlp", std::nullopt});
  ASSERT_TRUE(session) << session.error();
  const auto buffered = [&] {
    std::lock_guard lock(session->buffer->mutex);
    return std::vector<Segment>(session->buffer->segments.begin(), session->buffer->segments.end());
  };
  ASSERT_TRUE(test::wait_until([&] { return buffered().size() >= 2; }, 30s));
  const std::vector<Segment> segments = buffered();
  const auto clips = tmp.path() / "clips";
  std::expected<ClipResult, std::string> clip = std::unexpected("not cut");
  {
    ClipPool::Lease lease = clip_pool().hold(clips);
    ASSERT_TRUE(test::wait_until([] { return both_waiting(clip_pool()); }, 20s));
    clip = save_clip(segments, clips, "test");
  }
  ASSERT_TRUE(clip) << clip.error();
  ASSERT_TRUE(clip->thumbnail);

  const auto earlier_still = [&](const std::filesystem::path& video, const char* name) {
    const auto still = tmp.path() / name;
    auto made = run({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-i", "file:" + video.string(),
                     "-ss", "0.5", "-frames:v", "1", "-vf", "scale=480:-2:out_range=full,format=yuvj420p", "-q:v", "4",
                     "-update", "1", still.string()});
    EXPECT_TRUE(made && made->status.success());
    return test::read_file(still);
  };
  const std::string reference = earlier_still(clip->path, "from-clip.jpg");
  ASSERT_FALSE(reference.empty());
  EXPECT_EQ(test::read_file(*clip->thumbnail), reference);
  EXPECT_EQ(earlier_still(segments.front().path, "from-segment.jpg"), reference);
  const auto again = tmp.path() / "again.jpg";
  ASSERT_TRUE(make_thumbnail(clip->path, again));
  EXPECT_EQ(test::read_file(again), reference);
  end_capture(*session);
  EXPECT_TRUE(test::no_children_left());
}

TEST(ClipPoolLifetime, StartsWithTheFirstRecordingAndEndsWithTheLast) {
  test::CaptureState cs;
  AppState& state = cs.state();
  EXPECT_FALSE(clip_pool().waiting_cut());
  ASSERT_TRUE(start_stream(state, cs.app(), "test:"));
  ASSERT_TRUE(test::wait_until([] { return both_waiting(clip_pool()); }, 20s));
  const pid_t cut = *clip_pool().waiting_cut();
  const pid_t still = *clip_pool().waiting_still();
  test::FakeTool ytdlp("yt-dlp", test::hanging_script(cs.tmp() / "ytdlp.pid"));
  ASSERT_TRUE(start_stream(state, cs.app(), "https://example.com/live"));

  // One pool for the application: a second recording starts no other.
  stop_stream(state, 1);
  EXPECT_EQ(clip_pool().waiting_cut(), cut);
  EXPECT_EQ(clip_pool().waiting_still(), still);
  stop_all_streams(state);  // as when the window closes
  EXPECT_FALSE(clip_pool().waiting_cut());
  EXPECT_FALSE(clip_pool().waiting_still());
  EXPECT_TRUE(test::process_gone(cut));
  EXPECT_TRUE(test::process_gone(still));
  EXPECT_TRUE(test::no_children_left());
}

}  // namespace
}  // namespace kv
