// The automatic clip worker's passes and the series and automatic-clips
// switches, on sessions whose buffers hold segments made at test time.
#include "desktop/streams/auto_clips.h"

#include <cmath>

#include <gtest/gtest.h>

#include "desktop/core/json_reader.h"
#include "support/capture_media.h"
#include "support/capture_state.h"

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

  test::CaptureState cs;
};

TEST_F(AutoClips, ChatTriggerCutsTheLast30SecondsOnce) {
  ASSERT_EQ(segments_.size(), 40u);
  std::uint32_t busy = cs.add_idle_session("https://twitch.tv/abc", first(segments_, 30));
  std::uint32_t empty = cs.add_idle_session("https://kick.com/ab", {});
  trigger_chat(cs.state(), busy);
  trigger_chat(cs.state(), empty);  // nothing buffered yet: no clip, no word, trigger used up

  auto_clip_cycle(cs.state(), cs.app());
  auto_clip_cycle(cs.state(), cs.app());  // each trigger is cut exactly once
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

  auto_clip_cycle(cs.state(), cs.app());  // 30 s from 10 s are not there yet
  EXPECT_TRUE(auto_clips(cs.app()).empty());

  append(cs.state(), id, {segments_.begin() + 5, segments_.begin() + 21});  // up to 42 s
  auto_clip_cycle(cs.state(), cs.app());
  // Only the length changes from the next part on; the numbering goes on.
  ASSERT_TRUE(set_series(cs.state(), id, 10.0));
  append(cs.state(), id, {segments_.begin() + 21, segments_.end()});  // up to 80 s
  auto_clip_cycle(cs.state(), cs.app());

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
  auto_clip_cycle(cs.state(), cs.app());
  EXPECT_TRUE(testing::internal::GetCapturedStderr().ends_with(
      "series clip failed: a segment was gone before ffmpeg read it\n"));
  EXPECT_TRUE(auto_clips(cs.app()).empty());

  append(cs.state(), id, {segments_.begin() + 5, segments_.begin() + 10});  // up to 20 s
  auto_clip_cycle(cs.state(), cs.app());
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
  auto_clip_cycle(cs.state(), cs.app());
  EXPECT_EQ(moments_left(cs.state(), id), 0u);  // taken and dropped for good
  set_auto_clips(cs.state(), true);
  auto_clip_cycle(cs.state(), cs.app());
  EXPECT_TRUE(auto_clips(cs.app()).empty());

  add_moment(cs.state(), id,
             {.start = 10, .end = 20, .score = 4.5, .loud_db = 6, .chat_ratio = 2, .hype_ratio = 0.25, .scene_z = 1});
  auto_clip_cycle(cs.state(), cs.app());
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
  auto_clip_cycle(cs.state(), cs.app());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "auto clip failed: buffer is empty\n");
  EXPECT_EQ(auto_clips(cs.app()).size(), 1u);
}

TEST_F(AutoClips, ChatClipsOfEverySessionComeBeforeSeriesPartsAndMoments) {
  std::uint32_t one = cs.add_idle_session("https://a/1", segments_);
  std::uint32_t two = cs.add_idle_session("https://a/2", segments_);
  add_moment(cs.state(), one, {.start = 30, .end = 40, .score = 3});
  {
    std::lock_guard lock(cs.state().streams_mutex);
    cs.state().streams.at(one).series = {.on = true, .secs = 10, .position = 60, .made = 4};
  }
  trigger_chat(cs.state(), two);
  auto_clip_cycle(cs.state(), cs.app());
  auto clips = auto_clips(cs.app());
  ASSERT_EQ(clips.size(), 3u);
  EXPECT_EQ(number(clips[0], "streamId"), two);
  EXPECT_EQ(text(clips[0], "trigger"), "chat");
  EXPECT_EQ(number(clips[1], "streamId"), one);
  EXPECT_EQ(number(clips[1], "part"), 5u);
  EXPECT_EQ(number(clips[2], "streamId"), one);
  EXPECT_TRUE(clips[2].find("highlight"));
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
