// The stream registry with real recorders: starting, listing, pausing,
// resuming and stopping sessions as the commands do.
#include "desktop/streams/streams.h"

#include <algorithm>
#include <cmath>
#include <future>

#include <signal.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "desktop/streams/manual_clips.h"
#include "desktop/streams/stream_jobs.h"
#include "engine/base/process.h"
#include "support/capture_media.h"
#include "support/capture_state.h"
#include "support/fake_tools.h"

namespace kv {
namespace {

using namespace std::chrono_literals;

// Counts the direct subfolders only; plain files beside them, such as pid files and logs, are left
// out. Each session keeps one folder under cs.tmp(), so the tests read the result as the number of
// sessions still on disk.
std::size_t folders_in(const std::filesystem::path& dir) {
  std::size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) n += e.is_directory() ? 1 : 0;
  return n;
}

// Takes a fresh list on each call, so it can be polled from wait_until. An unknown id does not
// throw: it records a test failure and returns a default StreamInfo, and the caller goes on with
// that.
StreamInfo info_of(AppState& state, std::uint32_t id) {
  for (const StreamInfo& info : list_streams(state))
    if (info.id == id) return info;
  ADD_FAILURE() << "no stream " << id;
  return {};
}

// The state is new, so the first session gets number 1. The link is given with a space and a
// newline around it and comes back trimmed as "test:".
TEST(Streams, TestSourceStartsListsPausesResumesAndStopsWithoutTrace) {
  test::CaptureState cs;
  AppState& state = cs.state();
  auto started = start_stream(state, cs.app(), " test:\n");
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(started->id, 1u);
  EXPECT_EQ(started->url, "test:");
  EXPECT_EQ(started->buffered_secs, 0.0);
  EXPECT_EQ(started->uptime_secs, 0u);
  EXPECT_TRUE(started->alive);
  EXPECT_FALSE(started->paused);
  EXPECT_FALSE(started->chat_live);
  EXPECT_FALSE(started->series_secs);
  EXPECT_EQ(started->series_made, 0u);

  // Refusals start nothing: no folder, no number, no process.
  EXPECT_EQ(start_stream(state, cs.app(), "test:").error(), "Ese stream ya se está grabando");
  // Only the exact word "test:" selects the test source; with anything after it the link is judged
  // as an ordinary address and refused.
  EXPECT_EQ(start_stream(state, cs.app(), "test:x").error(), "Pega un link que empiece por https://");
  EXPECT_EQ(folders_in(cs.tmp()), 1u);
  // Still 2 after two refusals: a number is taken only by a start that gets past the checks.
  EXPECT_EQ(state.next_stream_id.load(), 2u);

  // Pausing waits for the first buffered segment, so that what is paused is a recorder already
  // producing.
  ASSERT_TRUE(test::wait_until([&] { return info_of(state, 1).buffered_secs > 0.0; }, 15s));
  auto paused = pause_stream(state, 1);
  ASSERT_TRUE(paused);
  EXPECT_TRUE(paused->paused);
  EXPECT_FALSE(paused->alive);
  // Pausing twice is no error: the second call finds the session paused and reports the same.
  EXPECT_EQ(pause_stream(state, 1)->paused, true);
  auto resumed = resume_stream(state, 1);
  ASSERT_TRUE(resumed) << resumed.error();
  EXPECT_TRUE(resumed->alive);
  EXPECT_FALSE(resumed->paused);

  EXPECT_EQ(pause_stream(state, 7).error(), "Ese stream ya no existe");
  EXPECT_EQ(resume_stream(state, 7).error(), "Ese stream ya no existe");
  stop_stream(state, 7);  // nothing to stop

  stop_stream(state, 1);
  EXPECT_TRUE(list_streams(state).empty());
  EXPECT_EQ(folders_in(cs.tmp()), 0u);
  EXPECT_TRUE(test::no_children_left());
}

// The threads of this process that carry one of these names.
std::size_t threads_named(const std::vector<std::string_view>& names) {
  // The kernel gives each thread's name in comm with a newline at its end, which has to go before
  // comparing. It keeps at most 15 bytes of a name, so a longer session thread name would never
  // match here.
  std::size_t n = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string comm = test::read_file(task.path() / "comm");
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    n += std::ranges::count(names, comm);
  }
  return n;
}

// Runs the whole cycle twice in one process, so that anything the first round left running would
// show up in the second round's counts as well.
TEST(Streams, StoppedSessionsLeaveNoThreadOrChildBehind) {
  const auto real = test::real_tool("ffmpeg");
  ASSERT_TRUE(real);
  test::CaptureState cs;
  AppState& state = cs.state();
  // A live stand-in for a Twitch channel, whose chat reader finds nobody on
  // the loopback port and keeps trying until the session stops.
  test::ScopedEnv irc("KESTRAVO_TWITCH_IRC_URL", "127.0.0.1:1");
  test::FakeTool ytdlp("yt-dlp", fmt::format("exec {} -hide_banner -loglevel error -nostdin -re -f lavfi -i "
                                             "testsrc2=size=320x180:rate=30 -f lavfi -i sine -c:v mpeg2video -c:a aac "
                                             "-f mpegts -",
                                             test::shell_quote(real->native())));
  const std::vector<std::string_view> session_threads{kWatcherThread, kAnalyserThread, kChatThread};
  for (int cycle = 1; cycle <= 2; ++cycle) {
    SCOPED_TRACE(testing::Message() << "cycle " << cycle);
    std::vector<std::uint32_t> ids;
    for (const char* link : {"test:", "https://www.twitch.tv/someone"}) {
      auto started = start_stream(state, cs.app(), link);
      ASSERT_TRUE(started) << started.error();
      ids.push_back(started->id);
    }
    // Recording, measured and previewed: every part of both sessions is at work.
    for (std::uint32_t id : ids) {
      // A preview needs a finished segment, so an answer here proves that the session has recorded
      // something. Counting threads any earlier could miss parts that are still starting.
      ASSERT_TRUE(test::wait_until(
          [&] {
            auto preview = stream_preview(state, id);
            return preview && *preview;
          },
          60s));
    }
    EXPECT_EQ(threads_named(session_threads), 5u);  // two watchers, two analysers, one chat reader
    for (std::uint32_t id : ids) stop_stream(state, id);
    // Counted straight after the stops, without polling: stop_stream may return only when the
    // session's threads have ended and its children have been reaped.
    EXPECT_EQ(threads_named(session_threads), 0u);
    EXPECT_TRUE(test::no_children_left());
  }
}

// "test:" takes number 1 and the four links 2 to 5. Number 2 is then paused, and the sixth start
// is still refused, so a pause frees no place.
TEST(Streams, AtMostFiveSessionsCountingPausedOnes) {
  test::CaptureState cs;
  AppState& state = cs.state();
  // The four link sessions need no media, only a child that stays alive, so yt-dlp just hangs.
  test::FakeTool ytdlp("yt-dlp", test::hanging_script(cs.tmp() / "ytdlp.pid"));
  ASSERT_TRUE(start_stream(state, cs.app(), "test:"));
  for (int i = 1; i <= 4; ++i) ASSERT_TRUE(start_stream(state, cs.app(), fmt::format("https://example.com/{}", i)));
  ASSERT_TRUE(pause_stream(state, 2));
  EXPECT_EQ(start_stream(state, cs.app(), "https://example.com/6").error(), "Máximo 5 directos a la vez");
  EXPECT_EQ(folders_in(cs.tmp()), 5u);

  auto list = list_streams(state);
  ASSERT_EQ(list.size(), 5u);
  // The list comes in order of id, 1 to 5, and the paused session keeps its place in it.
  for (std::size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i].id, i + 1);
  EXPECT_TRUE(list[1].paused);

  stop_stream(state, 1);
  stop_all_streams(state);  // as when the window closes
  EXPECT_TRUE(list_streams(state).empty());
  EXPECT_EQ(folders_in(cs.tmp()), 0u);
  EXPECT_TRUE(test::no_children_left());
}

TEST(Streams, StoppingNeverWaitsForAHangingMeasuringRun) {
  // Only stopping can end the hanging run: its own deadline is far away.
  ScopedChildDeadline far(ChildKind::measure, std::chrono::hours(1));
  const auto real = test::real_tool("ffmpeg");
  ASSERT_TRUE(real);
  for (const bool all : {false, true}) {
    SCOPED_TRACE(all ? "stop_all_streams" : "stop_stream");
    test::CaptureState cs;
    AppState& state = cs.state();
    // Records like ffmpeg, but the analyser's measuring run hangs.
    const std::filesystem::path pids = cs.tmp() / "measuring.pids";
    // A call with volumedetect among its arguments notes its pid and hangs; other calls go to the
    // real ffmpeg, so recording works as usual. $$ is the shell's pid and exec keeps it, so the
    // noted pid is that of the sleeping process.
    test::FakeTool ffmpeg("ffmpeg", fmt::format("case \"$*\" in *volumedetect*) echo $$ >> {}; exec sleep 1000;; esac\n"
                                                "exec {} \"$@\"",
                                                test::shell_quote(pids.native()), test::shell_quote(real->native())));
    test::FakeTool ytdlp("yt-dlp", test::hanging_script(cs.tmp() / "ytdlp.pid"));
    ASSERT_TRUE(start_stream(state, cs.app(), "test:"));
    ASSERT_TRUE(start_stream(state, cs.app(), "https://example.com/live"));  // a second session to stop alongside
    // The pid appears only once a measuring run hangs. Stopping before that would test nothing.
    const auto pid = test::wait_for_pid(pids);
    ASSERT_TRUE(pid);
    const pid_t hanging = *pid;

    // Stopping runs on a thread of its own so that this one can give up after 30 s, far below both
    // the one hour deadline and the 1000 s sleep.
    auto stopping = std::async(std::launch::async, [&] {
      if (all)
        stop_all_streams(state);
      else
        stop_stream(state, 1);
    });
    if (stopping.wait_for(30s) != std::future_status::ready) {
      ::kill(hanging, SIGKILL);  // lets the stop end, so the failure is reported rather than hung
      stopping.wait();
      FAIL() << "stopping waited for the hanging measuring run";
    }
    EXPECT_TRUE(test::process_gone(hanging));
    // stop_stream ends session 1 alone, so the folder of session 2 remains; stop_all_streams
    // leaves none.
    EXPECT_EQ(folders_in(cs.tmp()), all ? 0u : 1u);
    if (!all) stop_stream(state, 2);
    EXPECT_TRUE(test::no_children_left());
  }
}

TEST(Streams, AFrozenRecorderIsKilledSoAliveTurnsFalseAndResumeRecordsAgain) {
  test::CaptureState cs;
  AppState& state = cs.state();
  ASSERT_TRUE(start_stream(state, cs.app(), "test:"));
  ASSERT_TRUE(test::wait_until([&] { return info_of(state, 1).buffered_secs > 0.0; }, 15s));
  pid_t recorder = -1;
  {
    // The watcher reads the session too, so the limit is changed under streams_mutex. The pid is
    // copied out in the same block, because the children may be gone or replaced once the lock is
    // released.
    std::lock_guard lock(state.streams_mutex);
    CaptureSession& session = state.streams.at(1).session;
    EXPECT_EQ(session.stall_limit, 10s);  // five segment lengths
    session.stall_limit = 1s;
    recorder = session.ingest->children.back().pid();
  }
  // A stopped process neither ends nor writes: only its silence shows it.
  ASSERT_EQ(::kill(recorder, SIGSTOP), 0);
  ASSERT_TRUE(test::wait_until([&] { return !info_of(state, 1).alive; }, 20s)) << "the frozen recorder looks alive";
  // The session is dead but not paused: alive follows the recorder, while paused is set only by
  // asking for it.
  const StreamInfo frozen = info_of(state, 1);
  EXPECT_FALSE(frozen.paused);
  EXPECT_TRUE(test::process_gone(recorder));

  // The buffer already holds something, so being above zero would prove nothing. Only growth past
  // this value shows that the new recorder adds segments.
  const double before = frozen.buffered_secs;
  auto resumed = resume_stream(state, 1);
  ASSERT_TRUE(resumed) << resumed.error();
  EXPECT_TRUE(resumed->alive);
  EXPECT_TRUE(test::wait_until([&] { return info_of(state, 1).buffered_secs > before; }, 15s));
  EXPECT_TRUE(info_of(state, 1).alive);
}

// Covers both ways a resume can go: the first makes run1 and records, the second makes run2 and
// then fails to start its child.
TEST(Streams, RecorderThatEndsBySelfIsResumedInTheNextRunFolder) {
  test::CaptureState cs;
  AppState& state = cs.state();
  std::filesystem::path fixture = cs.tmp() / "stream.ts";
  ASSERT_TRUE(test::make_test_clip(fixture, {.seconds = 5, .video_codec = "mpeg2video"}));
  test::FakeTool ytdlp("yt-dlp", test::streaming_script(fixture));

  auto started = start_stream(state, cs.app(), "https://www.twitch.tv/someone");
  ASSERT_TRUE(started) << started.error();
  // The stand-in streams its 5 s and ends; ffmpeg finishes and ends too.
  ASSERT_TRUE(test::wait_until([&] { return !info_of(state, 1).alive; }, 20s));
  // The end of the recorder and the count of its last segment need not be seen at the same moment,
  // so the length is waited for separately. 4.0 rather than 5 leaves room for where the segments
  // are cut.
  ASSERT_TRUE(test::wait_until([&] { return info_of(state, 1).buffered_secs >= 4.0; }, 5s));
  EXPECT_FALSE(info_of(state, 1).paused);

  auto resumed = resume_stream(state, 1);
  ASSERT_TRUE(resumed) << resumed.error();
  std::filesystem::path dir;
  {
    // Copies the path under the lock; the folder checks below then need no lock.
    std::lock_guard lock(state.streams_mutex);
    dir = state.streams.at(1).session.dir;
  }
  EXPECT_TRUE(std::filesystem::is_directory(dir / "run1"));

  // A recorder that cannot start leaves the session paused; the run number is used.
  ASSERT_TRUE(pause_stream(state, 1));
  std::filesystem::permissions(ytdlp.path(), std::filesystem::perms::owner_read);
  auto failed = resume_stream(state, 1);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "No pude reanudar la captura: Permission denied");
  EXPECT_TRUE(info_of(state, 1).paused);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "run2"));
}

TEST(Streams, CreateClipRefusesThenCutsTheLastSeconds) {
  test::CaptureState cs;
  AppState& state = cs.state();
  struct Refused {
    double secs;
    std::uint32_t id;
    std::string text;
  };
  const std::string range = "La duración debe estar entre 1 y 600 s";
  // No session exists yet, so id 1 is as unknown as id 9. That the first four rows still get the
  // range text shows that the length is checked before the id. A length of 1 is within the range.
  // NaN is false in every comparison, so a test such as "below 1 or above 600" would let it
  // through.
  const Refused refused[] = {{0.5, 1, range},
                             {600.5, 1, range},
                             {std::nan(""), 1, range},
                             {-30, 1, range},
                             {30, 9, "Ese stream ya no está activo"},
                             {1, 9, "Ese stream ya no está activo"}};
  for (const auto& r : refused) EXPECT_EQ(create_clip(state, r.id, r.secs).error(), r.text) << r.secs;

  ASSERT_TRUE(start_stream(state, cs.app(), "test:"));
  // Asked right after the start, before the first segment is finished: the session exists but has
  // nothing to cut.
  EXPECT_EQ(create_clip(state, 1, 30).error(), "No pude crear el clip: buffer is empty");
  ASSERT_TRUE(test::wait_until([&] { return info_of(state, 1).buffered_secs > 0.0; }, 15s));

  ASSERT_TRUE(pause_stream(state, 1));  // a paused session is cut like any other
  // 600 is the longest length allowed and far more than is buffered. The clip then holds what
  // there is: the file name carries the length asked for, duration_secs the length obtained.
  auto clip = create_clip(state, 1, 600);
  ASSERT_TRUE(clip) << clip.error();
  EXPECT_EQ(clip->stream_id, 1u);
  EXPECT_EQ(clip->url, "test:");
  EXPECT_EQ(clip->path.parent_path(), cs.clips());
  EXPECT_TRUE(clip->path.filename().string().ends_with("_600s.mp4")) << clip->path;
  EXPECT_TRUE(clip->thumbnail);
  EXPECT_GT(clip->duration_secs, 1.5);
  // A clip asked for by hand carries no trigger, part or highlight.
  EXPECT_FALSE(clip->trigger || clip->part || clip->highlight);

  // The clip is independent of its session.
  stop_stream(state, 1);
  EXPECT_TRUE(std::filesystem::exists(clip->path));
  EXPECT_EQ(create_clip(state, 1, 30).error(), "Ese stream ya no está activo");
}

}  // namespace
}  // namespace kv
