// A live broadcast recorded with the real yt-dlp (set-up's, as the
// application runs it) and real ffmpeg, from a loopback HTTPS server read
// through yt-dlp's generic extractor: the recorder fills the buffer, a clip is
// cut from it, the liveness and play-address queries ask the same server, and
// the broadcast's end ends the recorder.
#include <algorithm>
#include <deque>

#include <gtest/gtest.h>

#include "desktop/streams/manual_clips.h"
#include "desktop/streams/stream_jobs.h"
#include "desktop/streams/streams.h"
#include "engine/base/process.h"
#include "engine/media/probe.h"
#include "engine/media/tool_lookup.h"
#include "fakes/hls_broadcast.h"
#include "support/capture_media.h"
#include "support/capture_state.h"
#include "support/required_tools.h"

namespace kv {
namespace {

using namespace std::chrono_literals;

// yt-dlp needs a few seconds to start and find the broadcast; each segment
// then takes 2 s of real time.
constexpr auto kRecordingLimit = 90s;

StreamInfo info_of(AppState& state, std::uint32_t id) {
  for (const StreamInfo& info : list_streams(state))
    if (info.id == id) return info;
  ADD_FAILURE() << "no stream " << id;
  return {};
}

// One session recording the broadcast; yt-dlp trusts the broadcast's
// certificate for the whole test.
class LiveBroadcast : public testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(tool_path("yt-dlp"))) KV_SKIP_UNLESS_TOOLS_REQUIRED("yt-dlp is not installed");
    ASSERT_TRUE(broadcast.wait_until_live(2, 30s));
    auto started = start_stream(state(), cs.app(), broadcast.url());
    ASSERT_TRUE(started) << started.error();
    EXPECT_TRUE(started->alive);
    id = started->id;
  }

  AppState& state() { return cs.state(); }
  StreamInfo info() { return info_of(state(), id); }
  bool recorded(double secs) {
    return test::wait_until([&] { return info().buffered_secs >= secs; }, kRecordingLimit);
  }

  test::CaptureState cs;  // first: its HOME holds yt-dlp's configuration
  test::HlsBroadcast broadcast;
  test::YtdlpTrust trust{broadcast.certificate_pem()};
  std::uint32_t id = 0;
};

TEST_F(LiveBroadcast, RecordedIntoTheBufferAndAClipOfItPlaysForItsSpan) {
  ASSERT_TRUE(recorded(8.0));
  EXPECT_TRUE(info().alive);

  // Paused, the buffer keeps what it has, so the clip's segments are known.
  ASSERT_TRUE(pause_stream(state(), id));
  std::deque<Segment> buffered;
  {
    std::lock_guard lock(state().streams_mutex);
    SegmentBuffer& buffer = *state().streams.at(id).session.buffer;
    std::lock_guard buffer_lock(buffer.mutex);
    buffered = buffer.segments;
  }
  // The recorder cuts the copied stream at its key frames: 2-second segments
  // after the first, which begins wherever yt-dlp joined the broadcast.
  for (std::size_t i = 1; i < buffered.size(); ++i)
    EXPECT_NEAR(buffered[i].end - buffered[i].start, 2.0, 0.05) << buffered[i].path;

  auto clip = create_clip(state(), id, 6);
  ASSERT_TRUE(clip) << clip.error();
  const std::vector<Segment> used = buffer_last_secs(buffered, 6);
  ASSERT_FALSE(used.empty());
  EXPECT_DOUBLE_EQ(clip->duration_secs, used.back().end - used.front().start);
  auto measured = probe_duration(clip->path);
  ASSERT_TRUE(measured) << measured.error();
  EXPECT_NEAR(*measured, clip->duration_secs, 0.05);
  auto size = probe_size(clip->path);
  ASSERT_TRUE(size) << size.error();
  EXPECT_EQ(*size, (std::pair<std::uint32_t, std::uint32_t>{320, 180}));
  EXPECT_TRUE(clip->thumbnail && std::filesystem::exists(*clip->thumbnail));

  // It plays: every frame decodes, and the picture and the sound run without
  // a gap or an overlap where the segments meet.
  auto decoded = run({tool_path("ffmpeg").string(), "-hide_banner", "-nostdin", "-v", "error", "-i",
                      clip->path.string(), "-f", "null", "-"});
  ASSERT_TRUE(decoded);
  EXPECT_TRUE(decoded->status.success());
  EXPECT_EQ(decoded->err, "");
  const auto [video_low, video_high] = test::step_range(test::packet_times(clip->path, "v:0"));
  EXPECT_NEAR(video_low, 1.0 / 30, 0.001);
  EXPECT_NEAR(video_high, 1.0 / 30, 0.001);
  const auto [audio_low, audio_high] = test::step_range(test::packet_times(clip->path, "a:0"));
  EXPECT_NEAR(audio_low, 1024.0 / 48000, 0.001);
  EXPECT_NEAR(audio_high, 1024.0 / 48000, 0.001);

  stop_stream(state(), id);
  ASSERT_TRUE(broadcast.end());
  EXPECT_TRUE(test::no_children_left());
}

TEST_F(LiveBroadcast, LivenessAndPlayAddressComeFromItAndItsEndEndsTheRecorder) {
  EXPECT_EQ(channel_is_live(broadcast.url()), true);
  // The broadcast's playlist is its only format: an HLS one of unknown height.
  EXPECT_EQ(stream_play_url(state(), id).value(), broadcast.url());
  ASSERT_TRUE(recorded(4.0));

  ASSERT_TRUE(broadcast.end());
  ASSERT_TRUE(test::wait_until([&] { return !info().alive; }, kRecordingLimit));
  const StreamInfo ended = info();
  EXPECT_FALSE(ended.paused);
  EXPECT_GE(ended.buffered_secs, 4.0);  // what was recorded stays
  // Both end by themselves at the end of the stream, yt-dlp first: neither
  // is killed as a frozen recorder.
  std::vector<std::optional<ExitStatus>> statuses;
  ASSERT_TRUE(test::wait_until(
      [&] {
        std::lock_guard lock(state().streams_mutex);
        statuses.clear();
        for (Child& child : state().streams.at(id).session.ingest->children) statuses.push_back(child.try_wait());
        return std::ranges::all_of(statuses, [](const auto& status) { return status.has_value(); });
      },
      kRecordingLimit));
  ASSERT_EQ(statuses.size(), 2u);
  for (const auto& status : statuses) EXPECT_TRUE(status->success()) << status->describe();
  EXPECT_EQ(channel_is_live(broadcast.url()), false);

  stop_stream(state(), id);
  EXPECT_TRUE(test::no_children_left());
}

}  // namespace
}  // namespace kv
