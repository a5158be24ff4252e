// Previews, play addresses and liveness, with real ffmpeg and stand-in
// yt-dlp runs.
#include "desktop/streams/stream_jobs.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "desktop/streams/streams.h"
#include "engine/base/temp_name.h"
#include "support/capture_media.h"
#include "support/capture_state.h"
#include "support/edit_media.h"
#include "support/fake_tools.h"

namespace kv {
namespace {

using namespace std::chrono_literals;

TEST(StreamPreview, OneStillPerNewestSegmentCachedInTheEntry) {
  test::CaptureState cs;
  auto segments = test::make_segments(cs.tmp() / "session", 6);
  ASSERT_EQ(segments.size(), 3u);
  std::uint32_t empty = cs.add_idle_session("https://a/1", {});
  std::uint32_t id = cs.add_idle_session("test:", {segments[0], segments[1]});

  EXPECT_EQ(stream_preview(cs.state(), 42).value(), std::nullopt);
  EXPECT_EQ(stream_preview(cs.state(), empty).value(), std::nullopt);

  auto first = stream_preview(cs.state(), id);
  ASSERT_TRUE(first && *first);
  EXPECT_TRUE((*first)->starts_with("data:image/jpeg;base64,/9j/")) << first->value().substr(0, 40);
  std::filesystem::path still = cs.tmp() / "session" / "preview.jpg";
  ASSERT_TRUE(std::filesystem::exists(still));
  // The still is renamed into place: no temporary file is left beside it.
  for (const auto& name : test::names_in(cs.tmp() / "session")) EXPECT_FALSE(parse_temp_name(name)) << name;

  // The same newest segment answers from the cache: with the segment gone a
  // new still could not be made, yet the answer is the same.
  std::filesystem::rename(segments[1].path, cs.tmp() / "moved.ts");
  EXPECT_EQ(stream_preview(cs.state(), id).value(), *first);

  // A new newest segment makes a new still; one that cannot be read gives null
  // and keeps the cache.
  std::filesystem::rename(cs.tmp() / "moved.ts", segments[1].path);
  std::filesystem::resize_file(segments[2].path, 0);
  {
    std::lock_guard lock(cs.state().streams_mutex);
    auto& buffer = *cs.state().streams.at(id).session.buffer;
    std::lock_guard buffer_lock(buffer.mutex);
    buffer.segments.push_back(segments[2]);
  }
  EXPECT_EQ(stream_preview(cs.state(), id).value(), std::nullopt);
  std::lock_guard lock(cs.state().streams_mutex);
  EXPECT_EQ(cs.state().streams.at(id).preview->segment, segments[1].path);
}

TEST(StreamPreview, ARecordingSessionsStillComesFromTheRunThatMeasuresItsSegment) {
  const auto real = test::real_tool("ffmpeg");
  ASSERT_TRUE(real);
  test::CaptureState cs;
  const std::filesystem::path log = cs.tmp() / "ffmpeg.log";
  test::FakeTool ffmpeg("ffmpeg", test::logging_script(log, *real));
  auto started = start_stream(cs.state(), cs.app(), "test:");
  ASSERT_TRUE(started) << started.error();

  // The runs that read a segment: measuring it with its still written beside
  // it, or making a still of it alone.
  auto runs_on = [&](const std::filesystem::path& segment, bool measuring) {
    int count = 0;
    for (const auto& call : test::logged_calls(log)) {
      auto has = [&](auto&& pred) { return std::ranges::any_of(call, pred); };
      const bool measures = has([](const std::string& a) { return a == "volumedetect"; });
      const bool reads = has([&](const std::string& a) { return a == segment.native() || a == "file:" + segment.native(); });
      const bool still = has([&](const std::string& a) { return a.find("scale=480") != std::string::npos; });
      if (reads && still && measures == measuring) ++count;
    }
    return count;
  };
  // Asking as the window does, one answer after the other: once previews are
  // asked for, a new segment's still is the one its measuring run made, and no
  // ffmpeg is started for the preview alone.
  std::string answer;
  std::filesystem::path shown;
  ASSERT_TRUE(test::wait_until(
      [&] {
        auto preview = stream_preview(cs.state(), started->id);
        if (!preview || !*preview) return false;
        answer = **preview;
        {
          std::lock_guard lock(cs.state().streams_mutex);
          shown = cs.state().streams.at(started->id).preview->segment;
        }
        return runs_on(shown, true) == 1 && runs_on(shown, false) == 0;
      },
      60s))
      << "no preview came from a measuring run alone";
  EXPECT_TRUE(answer.starts_with("data:image/jpeg;base64,/9j/")) << answer.substr(0, 40);
}

TEST(StreamPlayUrl, AsksYtdlpForAnHlsAddressOfTheChosenHeight) {
  test::CaptureState cs;
  std::filesystem::path log = cs.tmp() / "calls.log";
  std::uint32_t test_source = cs.add_idle_session("test:", {});
  std::uint32_t channel = cs.add_idle_session("https://www.youtube.com/@someone/", {});
  {
    std::lock_guard lock(cs.state().settings_mutex);
    cs.state().settings.preview_height = 480;
  }
  std::filesystem::path answer = test::write_script(cs.tmp() / "answer", "printf 'https://cdn/x.m3u8\\n'\n");
  test::FakeTool ytdlp("yt-dlp", test::logging_script(log, answer));

  EXPECT_EQ(stream_play_url(cs.state(), test_source).value(), std::nullopt);
  EXPECT_EQ(stream_play_url(cs.state(), 42).value(), std::nullopt);
  EXPECT_EQ(stream_play_url(cs.state(), channel).value(), "https://cdn/x.m3u8");
  auto calls = test::logged_calls(log);
  ASSERT_EQ(calls.size(), 1u);  // the test source and unknown ids ask nothing
  EXPECT_EQ(calls[0], (std::vector<std::string>{
                          "--quiet", "--no-warnings", "--no-playlist", "-g", "-f",
                          "b[height<=480][protocol^=m3u8]/bv[height<=480][protocol^=m3u8]/b[protocol^=m3u8]/"
                          "bv[protocol^=m3u8]",
                          "--", "https://www.youtube.com/@someone/live"}));

  test::write_script(answer, "printf 'http://cdn/x.m3u8\\n'\n");
  EXPECT_EQ(stream_play_url(cs.state(), channel).value(), std::nullopt);
}

TEST(ChannelIsLive, OnlyATrueAnswerIsLive) {
  test::CaptureState cs;
  for (std::string_view bad : {"ftp://x/y", "twitch.tv/abc", " https://twitch.tv/abc", "HTTPS://twitch.tv/abc"})
    EXPECT_EQ(channel_is_live(bad).error(), "Link no válido") << bad;

  struct Case {
    std::string output;
    int status;
    bool live;
  };
  const Case cases[] = {{"True\r\n", 0, true}, {"true", 0, true}, {"TRUE\nmore\n", 0, true}, {"False\n", 0, false},
                        {"NA\n", 0, false},    {"", 0, false},    {"True\n", 1, false},      {"\xff\xfe\n", 0, false}};
  for (const auto& c : cases) {
    test::FakeTool ytdlp("yt-dlp", test::printing_script(c.output, c.status));
    EXPECT_EQ(channel_is_live("https://twitch.tv/abc").value(), c.live) << c.output << " " << c.status;
  }
}

TEST(ChannelIsLive, HangingYtdlpIsKilledAtTheDeadline) {
  test::CaptureState cs;
  std::filesystem::path pid_file = cs.tmp() / "pid";
  test::FakeTool ytdlp("yt-dlp", test::hanging_script(pid_file));
  auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(channel_is_live_job("https://twitch.tv/abc", 300ms));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_EQ(stream_play_url_job("https://twitch.tv/abc", 720, 300ms), std::nullopt);
  ASSERT_TRUE(std::filesystem::exists(pid_file));
  EXPECT_TRUE(test::process_gone(std::stoi(test::read_file(pid_file))));
  EXPECT_TRUE(test::no_children_left());
}

}  // namespace
}  // namespace kv
