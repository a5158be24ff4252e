// The automatic clip worker's passes and the series and automatic-clips
// switches, on sessions whose buffers hold segments made at test time.
#include "desktop/streams/auto_clips.h"

#include <cmath>
#include <optional>
#include <sstream>

#include <signal.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "desktop/core/json_reader.h"
#include "engine/base/process.h"
#include "support/capture_media.h"
#include "support/capture_state.h"
#include "support/fake_tools.h"

namespace kv {
namespace {

std::vector<Segment> first(const std::vector<Segment>& all, std::size_t n) {
  return {all.begin(), all.begin() + static_cast<std::ptrdiff_t>(std::min(n, all.size()))};
}

void append(AppState& state, std::uint32_t id, const std::vector<Segment>& more) {
  std::lock_guard lock(state.streams_mutex);
  auto& buffer = *state.streams.at(id).session.buffer;
  std::lock_guard buffer_lock(buffer.mutex);
  buffer.segments.insert(buffer.segments.end(), more.begin(), more.end());
}

void trigger_chat(AppState& state, std::uint32_t id) {
  std::lock_guard lock(state.streams_mutex);
  auto& vote = *state.streams.at(id).session.vote;
  std::lock_guard vote_lock(vote.mutex);
  vote.triggered = true;
}

void add_moment(AppState& state, std::uint32_t id, Moment moment) {
  std::lock_guard lock(state.streams_mutex);
  auto& list = *state.streams.at(id).session.moments;
  std::lock_guard list_lock(list.mutex);
  list.moments.push_back(moment);
}

std::size_t moments_left(AppState& state, std::uint32_t id) {
  std::lock_guard lock(state.streams_mutex);
  auto& list = *state.streams.at(id).session.moments;
  std::lock_guard list_lock(list.mutex);
  return list.moments.size();
}

const JsonValue& member(const JsonValue& object, std::string_view key) {
  static const JsonValue missing;
  const JsonValue* value = object.find(key);
  EXPECT_TRUE(value) << key;
  return value ? *value : missing;
}
std::string text(const JsonValue& object, std::string_view key) { return member(object, key).text; }
std::uint64_t number(const JsonValue& object, std::string_view key) { return member(object, key).uint_value; }
double real(const JsonValue& object, std::string_view key) { return member(object, key).as_double(); }

// The members of each "auto-clip" event, in the order they were sent.
std::vector<JsonValue> auto_clips(test::FakeAppHandle& app) {
  std::vector<JsonValue> clips;
  for (const auto& e : app.events_named("auto-clip")) {
    auto value = parse_json(e.payload);
    EXPECT_TRUE(value) << e.payload;
    if (value) clips.push_back(*value);
  }
  return clips;
}

class AutoClips : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    media_ = new test::TempDir;
    segments_ = test::make_segments(media_->path() / "a", 80);
  }
  static void TearDownTestSuite() { delete media_; }
  static inline test::TempDir* media_ = nullptr;
  static inline std::vector<Segment> segments_;  // 40 segments of 2 s from 0 to 80 s

  // One cycle of the worker, and every cut it handed to the lanes.
  void cycle() {
    auto_clip_cycle(cs.state(), cs.app(), lanes);
    lanes.wait_idle();
  }

  test::CaptureState cs;
  ClipLanes lanes;  // before the state goes: its cuts use it
};

TEST_F(AutoClips, ChatTriggerCutsTheLast30SecondsOnce) {
  ASSERT_EQ(segments_.size(), 40u);
  std::uint32_t busy = cs.add_idle_session("https://twitch.tv/abc", first(segments_, 30));
  std::uint32_t empty = cs.add_idle_session("https://kick.com/ab", {});
  trigger_chat(cs.state(), busy);
  trigger_chat(cs.state(), empty);  // nothing buffered yet: no clip, no word, trigger used up

  cycle();
  cycle();  // each trigger is cut exactly once
  auto clips = auto_clips(cs.app());
  ASSERT_EQ(clips.size(), 1u);
  const JsonValue& clip = clips[0];
  EXPECT_EQ(number(clip, "streamId"), busy);
  EXPECT_EQ(text(clip, "url"), "https://twitch.tv/abc");
  EXPECT_EQ(text(clip, "trigger"), "chat");
  EXPECT_FALSE(clip.find("part"));
  EXPECT_FALSE(clip.find("highlight"));
  EXPECT_TRUE(text(clip, "path").ends_with("_chat.mp4"));
  EXPECT_NEAR(real(clip, "durationSecs"), 30.0, 2.01);
  EXPECT_TRUE(std::filesystem::exists(text(clip, "path")));
}

TEST_F(AutoClips, SeriesPartsFollowEachOtherFromWhereTheySwitchedOn) {
  std::uint32_t id = cs.add_idle_session("test:", first(segments_, 5));  // up to 10 s
  auto on = set_series(cs.state(), id, 30.0);
  ASSERT_TRUE(on) << on.error();
  EXPECT_EQ(on->series_secs, 30.0);
  EXPECT_EQ(on->series_made, 0u);

  cycle();  // 30 s from 10 s are not there yet
  EXPECT_TRUE(auto_clips(cs.app()).empty());

  append(cs.state(), id, {segments_.begin() + 5, segments_.begin() + 21});  // up to 42 s
  cycle();
  // Only the length changes from the next part on; the numbering goes on.
  ASSERT_TRUE(set_series(cs.state(), id, 10.0));
  append(cs.state(), id, {segments_.begin() + 21, segments_.end()});  // up to 80 s
  cycle();

  auto clips = auto_clips(cs.app());
  ASSERT_EQ(clips.size(), 2u);
  EXPECT_EQ(text(clips[0], "trigger"), "serie");
  EXPECT_EQ(number(clips[0], "part"), 1u);
  EXPECT_TRUE(text(clips[0], "path").ends_with("_serie1.mp4"));
  EXPECT_NEAR(real(clips[0], "durationSecs"), 30.0, 0.6);
  EXPECT_EQ(number(clips[1], "part"), 2u);
  EXPECT_NEAR(real(clips[1], "durationSecs"), 10.0, 0.6);

  // Off, then on again: the numbering starts over from the newest end.
  auto off = set_series(cs.state(), id, std::nullopt);
  ASSERT_TRUE(off);
  EXPECT_FALSE(off->series_secs);
  EXPECT_EQ(off->series_made, 0u);
  auto again = set_series(cs.state(), id, 30.0);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->series_made, 0u);
  std::lock_guard lock(cs.state().streams_mutex);
  EXPECT_NEAR(cs.state().streams.at(id).series.position, segments_.back().end, 1e-9);
}

TEST_F(AutoClips, SeriesPartThatFailsIsReportedAndKeepsItsNumber) {
  // The first part's segments include one whose file is already gone.
  auto broken = first(segments_, 5);
  broken[2].path = broken[2].path.parent_path() / "gone.ts";
  std::uint32_t id = cs.add_idle_session("test:", broken);  // 0..10 s
  {
    std::lock_guard lock(cs.state().streams_mutex);
    cs.state().streams.at(id).series = {.on = true, .secs = 10, .position = 0, .made = 0};
  }
  testing::internal::CaptureStderr();
  cycle();
  EXPECT_TRUE(testing::internal::GetCapturedStderr().ends_with(
      "series clip failed: a segment was gone before ffmpeg read it\n"));
  EXPECT_TRUE(auto_clips(cs.app()).empty());

  append(cs.state(), id, {segments_.begin() + 5, segments_.begin() + 10});  // up to 20 s
  cycle();
  auto clips = auto_clips(cs.app());
  ASSERT_EQ(clips.size(), 1u);
  EXPECT_EQ(number(clips[0], "part"), 2u);
  EXPECT_TRUE(text(clips[0], "path").ends_with("_serie2.mp4"));
}

TEST_F(AutoClips, SetSeriesRefusalsChangeNothing) {
  std::uint32_t id = cs.add_idle_session("test:", first(segments_, 5));
  ASSERT_TRUE(set_series(cs.state(), id, 60.0));
  for (double secs : {9.5, 9.99, 120.01, 121.0, std::nan("")})
    EXPECT_EQ(set_series(cs.state(), id, secs).error(), "Cada clip debe durar entre 10 y 120 s") << secs;
  EXPECT_EQ(set_series(cs.state(), 99, 30.0).error(), "Ese stream ya no está activo");
  EXPECT_EQ(set_series(cs.state(), 99, std::nullopt).error(), "Ese stream ya no está activo");
  auto still = set_series(cs.state(), id, 10.0);
  ASSERT_TRUE(still);
  EXPECT_EQ(still->series_secs, 10.0);
  EXPECT_TRUE(set_series(cs.state(), id, 120.0));
}

TEST_F(AutoClips, MomentsAreCutWithTheirHighlightOnlyWhileAutomaticClipsAreOn) {
  std::uint32_t id = cs.add_idle_session("https://youtu.be/x", segments_);
  set_auto_clips(cs.state(), false);
  add_moment(cs.state(), id, {.start = 10, .end = 20, .score = 4});
  cycle();
  EXPECT_EQ(moments_left(cs.state(), id), 0u);  // taken and dropped for good
  set_auto_clips(cs.state(), true);
  cycle();
  EXPECT_TRUE(auto_clips(cs.app()).empty());

  add_moment(cs.state(), id,
             {.start = 10, .end = 20, .score = 4.5, .loud_db = 6, .chat_ratio = 2, .hype_ratio = 0.25, .scene_z = 1});
  cycle();
  auto clips = auto_clips(cs.app());
  ASSERT_EQ(clips.size(), 1u);
  EXPECT_TRUE(text(clips[0], "path").ends_with("_ia.mp4"));
  EXPECT_FALSE(clips[0].find("trigger"));
  EXPECT_FALSE(clips[0].find("part"));
  const JsonValue& h = member(clips[0], "highlight");
  EXPECT_EQ(real(h, "score"), 4.5);
  EXPECT_EQ(real(h, "loudDb"), 6.0);
  EXPECT_EQ(real(h, "chatRatio"), 2.0);
  EXPECT_EQ(real(h, "hype"), 0.25);
  EXPECT_EQ(real(h, "action"), 1.0);
  // The segments overlapping 10..20: from the one starting at ~10 to ~20.
  EXPECT_NEAR(real(clips[0], "durationSecs"), 10.0, 2.1);

  // A moment whose segments are gone is reported on standard error, and the
  // worker goes on.
  std::uint32_t empty = cs.add_idle_session("https://a/empty", {});
  add_moment(cs.state(), empty, {.start = 0, .end = 8, .score = 3});
  testing::internal::CaptureStderr();
  cycle();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "auto clip failed: buffer is empty\n");
  EXPECT_EQ(auto_clips(cs.app()).size(), 1u);
}

TEST_F(AutoClips, ASessionsChatClipComesBeforeItsSeriesPartAndItsMoment) {
  std::uint32_t one = cs.add_idle_session("https://a/1", segments_);
  std::uint32_t two = cs.add_idle_session("https://a/2", segments_);
  add_moment(cs.state(), one, {.start = 30, .end = 40, .score = 3});
  {
    std::lock_guard lock(cs.state().streams_mutex);
    cs.state().streams.at(one).series = {.on = true, .secs = 10, .position = 60, .made = 4};
  }
  trigger_chat(cs.state(), one);
  trigger_chat(cs.state(), two);
  cycle();
  // Sessions are cut side by side; each one's clips keep the passes' order.
  std::vector<JsonValue> of_one, of_two;
  for (auto& clip : auto_clips(cs.app())) (number(clip, "streamId") == one ? of_one : of_two).push_back(clip);
  ASSERT_EQ(of_one.size(), 3u);
  EXPECT_EQ(text(of_one[0], "trigger"), "chat");
  EXPECT_EQ(number(of_one[1], "part"), 5u);
  EXPECT_TRUE(of_one[2].find("highlight"));
  ASSERT_EQ(of_two.size(), 1u);
  EXPECT_EQ(text(of_two[0], "trigger"), "chat");
}

TEST_F(AutoClips, OneSessionsHangingCutNeverDelaysAnothersSeriesParts) {
  // Only the hang's end may release the hanging cut, not its deadline.
  ScopedChildDeadline far_cut(ChildKind::cut, std::chrono::hours(1));
  ScopedChildDeadline far_still(ChildKind::still, std::chrono::hours(1));
  const auto real = test::real_tool("ffmpeg");
  ASSERT_TRUE(real);
  // The chat session's segments lie in a folder of their own, which is how
  // the stand-in tells its runs (segments named on the command line or on
  // standard input) from the other session's.
  std::vector<Segment> hanging_segments = first(segments_, 20);
  std::filesystem::create_directories(cs.tmp() / "hang-me");
  for (Segment& s : hanging_segments) {
    const auto copy = cs.tmp() / "hang-me" / s.path.filename();
    std::filesystem::copy_file(s.path, copy);
    s.path = copy;
  }
  std::uint32_t chat = cs.add_idle_session("https://twitch.tv/abc", hanging_segments);
  std::uint32_t series = cs.add_idle_session("test:", segments_);
  const std::filesystem::path pids = cs.tmp() / "hanging.pids";
  std::optional<test::FakeTool> ffmpeg(
      std::in_place, "ffmpeg",
      fmt::format(R"(input=$(mktemp); cat > "$input"
case "$*" in *hang-me*) echo $$ >> {0}; exec sleep 1000;; esac
if grep -q hang-me "$input"; then echo $$ >> {0}; exec sleep 1000; fi
exec {1} "$@" < "$input")",
                  test::shell_quote(pids.native()), test::shell_quote(real->native())));
  const auto end_the_hang = [&] {
    std::istringstream lines(test::read_file(pids));
    for (std::string line; std::getline(lines, line);) ::kill(static_cast<pid_t>(std::stol(line)), SIGKILL);
  };
  start_auto_clip_worker(cs.state(), cs.app());
  trigger_chat(cs.state(), chat);  // this session's cut hangs
  const auto pid = test::wait_for_pid(pids);
  ASSERT_TRUE(pid);
  const pid_t hanging = *pid;
  ASSERT_TRUE(set_series(cs.state(), series, 10.0));
  {
    std::lock_guard lock(cs.state().streams_mutex);
    cs.state().streams.at(series).series.position = 0;  // parts are due at once
  }
  const bool arrived = cs.app().wait_for_events("auto-clip", 2, std::chrono::seconds(30));
  const bool still_hanging = !test::process_gone(hanging, std::chrono::milliseconds(0));
  end_the_hang();  // whatever the outcome, so the test never hangs
  ASSERT_TRUE(arrived) << "the other session's series parts waited for the hanging cut";
  EXPECT_TRUE(still_hanging);
  for (auto& clip : auto_clips(cs.app())) {
    EXPECT_EQ(number(clip, "streamId"), series);
    EXPECT_EQ(text(clip, "trigger"), "serie");
  }

  // Once the hang has ended, that session's clips are cut again.
  ffmpeg.reset();
  const std::size_t before = auto_clips(cs.app()).size();
  trigger_chat(cs.state(), chat);
  ASSERT_TRUE(test::wait_until(
      [&] {
        for (auto& clip : auto_clips(cs.app()))
          if (number(clip, "streamId") == chat) return true;
        return false;
      },
      std::chrono::seconds(30)));
  EXPECT_GT(auto_clips(cs.app()).size(), before);
}

TEST_F(AutoClips, WorkerThreadCutsWithinACycleAndStopsWithTheState) {
  std::uint32_t id = cs.add_idle_session("https://twitch.tv/abc", first(segments_, 20));
  start_auto_clip_worker(cs.state(), cs.app());
  trigger_chat(cs.state(), id);
  EXPECT_TRUE(cs.app().wait_for_events("auto-clip", 1, std::chrono::seconds(10)));
  cs.state().auto_clip_worker = {};  // asks it to stop and joins it
  EXPECT_EQ(cs.app().events_named("auto-clip").size(), 1u);
}

}  // namespace
}  // namespace kv
