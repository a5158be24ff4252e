// Capture sessions recording the test source in real time: the timeline over
// pause and resume, a recorder killed from outside, and the teardown. Each
// test records a few seconds only.
#include "engine/capture/capture_session.h"

#include <signal.h>

#include <gtest/gtest.h>

#include "engine/capture/clip_cut.h"
#include "engine/capture/clip_save.h"
#include "support/capture_media.h"
#include "support/temp_home.h"

namespace kv {
namespace {

using namespace std::chrono_literals;

const RecorderTools kSystemTools{"ffmpeg", "yt-dlp", std::nullopt};

std::vector<Segment> segments_of(const CaptureSession& session) {
  std::lock_guard lock(session.buffer->mutex);
  return {session.buffer->segments.begin(), session.buffer->segments.end()};
}

// Waits for a segment recorded in `folder`.
std::optional<Segment> wait_for_segment_in(const CaptureSession& session, const std::filesystem::path& folder) {
  std::optional<Segment> found;
  test::wait_until(
      [&] {
        for (const Segment& s : segments_of(session))
          if (s.path.parent_path() == folder) found = s;
        return found.has_value();
      },
      15s);
  return found;
}

class CaptureSessionTest : public ::testing::Test {
 protected:
  test::TempDir tmp;
  test::ScopedEnv tmpdir{"TMPDIR", tmp.path().string()};
};

TEST_F(CaptureSessionTest, PauseAndResumeContinueTheTimelineInRunFolders) {
  auto session = start_capture("test:", 600.0, kSystemTools);
  ASSERT_TRUE(session) << session.error();
  EXPECT_EQ(session->dir.parent_path(), tmp.path());
  EXPECT_TRUE(capture_alive(*session));
  ASSERT_TRUE(wait_for_segment_in(*session, session->dir));

  pause_capture(*session);
  EXPECT_FALSE(session->ingest);
  EXPECT_FALSE(capture_alive(*session));
  pause_capture(*session);  // pausing a paused session changes nothing
  std::size_t kept = segments_of(*session).size();

  ASSERT_TRUE(resume_capture(*session));
  EXPECT_EQ(session->restarts, 1u);
  EXPECT_TRUE(capture_alive(*session));
  auto first_of_run1 = wait_for_segment_in(*session, session->dir / "run1");
  ASSERT_TRUE(first_of_run1);
  // The new run starts where the old run's last segment ended.
  double newest = 0.0;
  for (const Segment& s : segments_of(*session))
    if (s.path.parent_path() == session->dir) newest = s.end;
  EXPECT_NEAR(first_of_run1->start, newest, 0.05);
  EXPECT_GT(first_of_run1->end, newest + 1.0);
  EXPECT_GE(segments_of(*session).size(), kept + 1);  // the earlier run stays in the buffer

  // A healthy recorder is left alone; a second pause and resume uses run2.
  ASSERT_TRUE(resume_capture(*session));
  EXPECT_EQ(session->restarts, 1u);
  pause_capture(*session);
  ASSERT_TRUE(resume_capture(*session));
  EXPECT_TRUE(std::filesystem::is_directory(session->dir / "run2"));

  std::filesystem::path dir = session->dir;
  end_capture(*session);
  EXPECT_FALSE(std::filesystem::exists(dir));
  EXPECT_TRUE(test::no_children_left());
}

TEST_F(CaptureSessionTest, RecorderKilledFromOutsideOnlyTurnsAliveOff) {
  auto session = start_capture("test:", 600.0, kSystemTools);
  ASSERT_TRUE(session) << session.error();
  ASSERT_TRUE(wait_for_segment_in(*session, session->dir));
  auto clip_before = save_clip(buffer_last_secs_locked(*session->buffer, 30.0), tmp.path() / "clips", "30s");
  ASSERT_TRUE(clip_before) << clip_before.error();

  ::kill(session->ingest->children.front().pid(), SIGKILL);
  EXPECT_TRUE(test::wait_until([&] { return !capture_alive(*session); }, 5s));
  EXPECT_TRUE(session->ingest);  // recorder ended, not paused

  // The clip already written stays whole, and the buffer still cuts.
  EXPECT_TRUE(std::filesystem::exists(clip_before->path));
  auto clip_after = save_clip(buffer_last_secs_locked(*session->buffer, 30.0), tmp.path() / "clips", "30s");
  ASSERT_TRUE(clip_after) << clip_after.error();
  EXPECT_NE(clip_after->path, clip_before->path);

  ASSERT_TRUE(resume_capture(*session));
  EXPECT_EQ(session->restarts, 1u);
  EXPECT_TRUE(capture_alive(*session));
  std::filesystem::path dir = session->dir;
  end_capture(*session);
  EXPECT_FALSE(std::filesystem::exists(dir));
  EXPECT_TRUE(test::no_children_left());
}

TEST_F(CaptureSessionTest, ResumeFirstTakesWhatTheStoppedRunListedLast) {
  // A session whose recorder listed a third segment just before it stopped,
  // with no watcher pass since.
  CaptureSession session;
  session.url = "test:";
  session.dir = tmp.path() / "session";
  std::filesystem::create_directories(session.dir);
  session.buffer = std::make_shared<SegmentBuffer>(600.0);
  session.watch = std::make_shared<SegmentListWatch>();
  session.watch->csv = session.dir / "segments.csv";
  session.watch->dir = session.dir;
  AnalyserChannel channel = make_analyser_channel();
  session.analyser_tx = channel.sender;
  test::write_file(session.watch->csv, "seg_000000.ts,0.0,2.0\nseg_000001.ts,2.0,4.0\n");
  ASSERT_EQ(watcher_pass(*session.watch, *session.buffer, session.analyser_tx), 2u);
  test::write_file(session.watch->csv, "seg_000000.ts,0.0,2.0\nseg_000001.ts,2.0,4.0\nseg_000002.ts,4.0,6.0\n");

  // A stand-in recorder that ends at once is enough here.
  ASSERT_TRUE(resume_capture(session, {"true", "true", std::nullopt}));
  const auto run1 = session.dir / "run1";
  test::write_file(run1 / "segments.csv", "seg_000000.ts,0.0,2.0\n");
  ASSERT_EQ(watcher_pass(*session.watch, *session.buffer, session.analyser_tx), 1u);

  // No segment of the old run is lost, and the new run continues after it.
  const std::vector<std::pair<std::filesystem::path, double>> expected = {{session.dir / "seg_000000.ts", 2.0},
                                                                          {session.dir / "seg_000001.ts", 4.0},
                                                                          {session.dir / "seg_000002.ts", 6.0},
                                                                          {run1 / "seg_000000.ts", 8.0}};
  const auto buffered = segments_of(session);
  ASSERT_EQ(buffered.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(buffered[i].path, expected[i].first);
    EXPECT_EQ(buffered[i].end, expected[i].second);
    auto sent = channel.receiver.receive(0ms);
    ASSERT_EQ(sent.status, AnalyserReceiver::Status::event);
    EXPECT_EQ(std::get<Segment>(sent.event).path, expected[i].first);
  }
}

TEST_F(CaptureSessionTest, RecorderThatCannotStartLeavesNoFolder) {
  auto session = start_capture("test:", 600.0, {tmp.path() / "no-ffmpeg", "yt-dlp", std::nullopt});
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error(), "No such file or directory");
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
}

TEST_F(CaptureSessionTest, DroppedSessionKillsItsRecorderAndJoinsItsThreads) {
  pid_t pid = 0;
  {
    auto session = start_capture("test:", 600.0, kSystemTools);
    ASSERT_TRUE(session) << session.error();
    pid = session->ingest->children.front().pid();
  }
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_TRUE(test::no_children_left());
}

}  // namespace
}  // namespace kv
