// Cutting clips from buffered segments with real ffmpeg.
#include "engine/capture/clip_cut.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <future>
#include <regex>
#include <sstream>

#include <signal.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine/base/process.h"
#include "engine/base/temp_name.h"
#include "engine/capture/clip_save.h"
#include "engine/media/probe.h"
#include "engine/media/stills.h"
#include "engine/media/warm_ffmpeg.h"
#include "support/capture_media.h"
#include "support/fake_tools.h"
#include "support/required_tools.h"
#include "support/small_disk.h"
#include "support/temp_home.h"

namespace kv {
namespace {

std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  if (!std::filesystem::exists(dir)) return names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string stream_codecs(const std::filesystem::path& media) {
  auto probe =
      run({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name", "-of", "default=nw=1:nk=1", media.string()});
  return probe ? probe->out : std::string();
}

TEST(ClipCut, ThirtySecondsOfSegmentsBecomeOneStreamCopiedClipWithAStill) {
  test::TempDir tmp;
  // A folder whose name holds a quote: the segment list must quote it.
  auto all = test::make_segments(tmp.path() / "it's a session", 40);
  ASSERT_EQ(all.size(), 20u);
  std::deque<Segment> buffer(all.begin(), all.end());
  std::vector<Segment> last = buffer_last_secs(buffer, 30.0);
  // ffmpeg lists the cut points as 2.033333, 4.033333...: whether the segment
  // ending exactly 30 s before the newest end is counted depends on rounding.
  ASSERT_GE(last.size(), 15u);
  ASSERT_LE(last.size(), 16u);

  std::filesystem::path clips = tmp.path() / "clips" / "Clientes" / "Ana";  // made on demand
  auto clip = save_clip(last, clips, manual_clip_label(30.0));
  ASSERT_TRUE(clip) << clip.error();

  EXPECT_TRUE(std::regex_match(clip->path.filename().string(), std::regex(R"(clip_\d{13}_30s\.mp4)"))) << clip->path;
  EXPECT_EQ(clip->path.parent_path(), clips);
  EXPECT_DOUBLE_EQ(clip->duration_secs, last.back().end - last.front().start);
  EXPECT_NEAR(clip->duration_secs, 2.0 * static_cast<double>(last.size()), 0.01);
  // Stream copy: the clip carries the recorder's own codecs.
  EXPECT_EQ(stream_codecs(clip->path), "mpeg2video\naac\n");

  // The still, made from the first segment while the cut ran, is the picture
  // the finished clip gives.
  ASSERT_TRUE(clip->thumbnail);
  EXPECT_EQ(*clip->thumbnail, std::filesystem::path(clip->path).replace_extension("jpg"));
  auto size = probe_size(*clip->thumbnail);
  ASSERT_TRUE(size) << size.error();
  EXPECT_EQ(size->first, 480u);
  EXPECT_EQ(size->second, 270u);
  const auto from_clip = tmp.path() / "from_clip.jpg";
  ASSERT_TRUE(make_thumbnail(clip->path, from_clip));
  EXPECT_EQ(test::read_file(*clip->thumbnail), test::read_file(from_clip));

  // Only the clip and its still: no list and no temporary file beside them.
  EXPECT_EQ(names_in(clips),
            (std::vector<std::string>{clip->thumbnail->filename().string(), clip->path.filename().string()}));
}

TEST(ClipCut, ClipLastsItsSpanAndEveryJoinIsOneFrame) {
  test::TempDir tmp;
  auto all = test::make_segments(tmp.path() / "session", 64);
  ASSERT_EQ(all.size(), 32u);
  std::deque<Segment> buffer(all.begin(), all.end());
  const double frame = 1.0 / 30.0;            // the test picture's rate
  const double audio_frame = 1024 / 44100.0;  // one AAC frame of the tone
  for (double secs : {15.0, 30.0, 60.0}) {
    SCOPED_TRACE(secs);
    std::vector<Segment> segments = buffer_last_secs(buffer, secs);
    auto clip = save_clip(segments, tmp.path() / "clips", manual_clip_label(secs));
    ASSERT_TRUE(clip) << clip.error();
    auto measured = probe_duration(clip->path);
    ASSERT_TRUE(measured) << measured.error();
    EXPECT_NEAR(*measured, clip->duration_secs, 0.05);
    // Every packet follows the one before by one frame: no gap and no
    // overlap where two segments meet.
    auto video = test::packet_times(clip->path, "v:0");
    EXPECT_EQ(video.size(), static_cast<std::size_t>(std::lround(clip->duration_secs / frame)));
    auto [video_low, video_high] = test::step_range(video);
    EXPECT_NEAR(video_low, frame, 0.001);
    EXPECT_NEAR(video_high, frame, 0.001);
    auto [audio_low, audio_high] = test::step_range(test::packet_times(clip->path, "a:0"));
    EXPECT_NEAR(audio_low, audio_frame, 0.001);
    EXPECT_NEAR(audio_high, audio_frame, 0.001);
  }
}

TEST(ClipCut, ClipWithoutAPictureIsStillAClipWithoutAStill) {
  test::TempDir tmp;
  auto sound_only = test::make_segments(tmp.path() / "radio", 6, /*video=*/false);
  ASSERT_GE(sound_only.size(), 3u);
  std::filesystem::path clips = tmp.path() / "clips";
  auto clip = save_clip(sound_only, clips, "chat");
  ASSERT_TRUE(clip) << clip.error();
  EXPECT_FALSE(clip->thumbnail);
  EXPECT_DOUBLE_EQ(clip->duration_secs, sound_only.back().end - sound_only.front().start);
  EXPECT_EQ(stream_codecs(clip->path), "aac\n");
  // Neither a still nor a temporary file is left beside it.
  EXPECT_EQ(names_in(clips), (std::vector<std::string>{clip->path.filename().string()}));
}

// ffmpeg's image writer reads "%d" in a file name as a picture number: a
// clips folder with one in its name must still get every still.
TEST(ClipCut, StillsAreWrittenInFoldersWithAPercentSign) {
  test::TempDir tmp;
  auto segments = test::make_segments(tmp.path() / "s", 4);
  ASSERT_EQ(segments.size(), 2u);
  auto plain = save_clip(segments, tmp.path() / "plain", "chat");
  ASSERT_TRUE(plain && plain->thumbnail);
  EXPECT_EQ(probe_size(*plain->thumbnail).value_or(std::pair(0u, 0u)), std::pair(480u, 270u));
  const std::string picture = test::read_file(*plain->thumbnail);
  for (const char* name : {"Directo al 100%d", "%03d", "50%"}) {
    SCOPED_TRACE(name);
    const auto clips = tmp.path() / name;
    auto clip = save_clip(segments, clips, "chat");
    ASSERT_TRUE(clip) << clip.error();
    ASSERT_TRUE(clip->thumbnail);
    EXPECT_EQ(test::read_file(*clip->thumbnail), picture);
    const auto again = clips / "again.jpg";
    EXPECT_EQ(make_thumbnail(clip->path, again).value_or(""), again);
    EXPECT_EQ(test::read_file(again), picture);
    EXPECT_EQ(names_in(clips), (std::vector<std::string>{"again.jpg", clip->thumbnail->filename().string(),
                                                         clip->path.filename().string()}));
  }
}

// ffmpeg exits with status 0 and writes nothing when the video ends before
// 0.5 s: a clip that short has no still, and one whose first segment is that
// short gets the still its picture at 0.5 s gives.
TEST(ClipCut, AClipGetsAStillOnlyWhenThereIsAPictureAtHalfASecond) {
  test::TempDir tmp;
  auto segments = test::make_segments(tmp.path() / "s", 4);
  ASSERT_EQ(segments.size(), 2u);
  // What a recorder that ended leaves last: a segment of 0.3 s.
  const auto short_path = tmp.path() / "s" / "short.ts";
  auto cut = run({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-i", segments[0].path.string(), "-t",
                  "0.3", "-c", "copy", "-f", "mpegts", short_path.string()});
  ASSERT_TRUE(cut && cut->status.success());
  const Segment short_segment{short_path, 0.0, 0.3};

  const auto alone = tmp.path() / "alone";
  auto clip = save_clip({short_segment}, alone, "chat");
  ASSERT_TRUE(clip) << clip.error();
  EXPECT_FALSE(clip->thumbnail);
  EXPECT_EQ(names_in(alone), (std::vector<std::string>{clip->path.filename().string()}));
  // Nor does the still of the clip alone name a file, and an older picture
  // under its name does not pass for it.
  const auto still = alone / "clip.jpg";
  test::write_file(still, "an older picture");
  auto made = make_thumbnail(clip->path, still);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), "no picture at 0.5 s");
  EXPECT_FALSE(std::filesystem::exists(still));

  const auto joined = tmp.path() / "joined";
  auto longer = save_clip({short_segment, Segment{segments[1].path, 0.3, 2.3}}, joined, "chat");
  ASSERT_TRUE(longer) << longer.error();
  ASSERT_TRUE(longer->thumbnail);
  const auto from_clip = tmp.path() / "from_clip.jpg";
  ASSERT_TRUE(make_thumbnail(longer->path, from_clip));
  EXPECT_EQ(test::read_file(*longer->thumbnail), test::read_file(from_clip));
}

TEST(ClipCut, FailedCutsLeaveNothingBehind) {
  test::TempDir tmp;
  auto segments = test::make_segments(tmp.path() / "s", 6);
  ASSERT_EQ(segments.size(), 3u);
  std::filesystem::path clips = tmp.path() / "clips";

  auto empty = save_clip({}, clips, "chat");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "buffer is empty");
  EXPECT_TRUE(names_in(clips).empty());

  // A segment gone (the buffer moved on while the cut was due) must not give
  // a short clip that passes for the whole one; bytes that are no video make
  // ffmpeg itself fail.
  const auto aside = tmp.path() / "aside.ts";
  const auto noise = tmp.path() / "noise.ts";
  test::write_file(noise, std::string(4096, 'x'));
  struct Case {
    const char* what;
    std::vector<Segment> segments;
    std::function<void()> before;
    std::string error;
  };
  const Case cases[] = {
      {"middle segment gone", segments, [&] { std::filesystem::rename(segments[1].path, aside); },
       "a segment was gone before ffmpeg read it"},
      {"first segment gone", segments, [&] { std::filesystem::rename(segments[0].path, aside); },
       "a segment was gone before ffmpeg read it"},
      {"no video in the bytes", {Segment{noise, 0.0, 2.0}}, [] {}, "ffmpeg exited with exit status: 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.before();
    auto cut = save_clip(c.segments, clips, "chat");
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error(), c.error);
    EXPECT_TRUE(names_in(clips).empty());
    for (const auto& s : segments)
      if (!std::filesystem::exists(s.path) && std::filesystem::exists(aside)) std::filesystem::rename(aside, s.path);
  }
}

// A run killed in the middle of a cut (kill -9, the window closed) must
// leave nothing that passes for a clip: while the cut runs, no clip name is
// taken, and what is being written carries this process's id in the hidden
// form the next start sweeps once its maker is gone.
TEST(ClipCut, WhileACutRunsNoClipNameIsTaken) {
  test::TempDir tmp;
  auto segments = test::make_segments(tmp.path() / "s", 4);
  ASSERT_EQ(segments.size(), 2u);
  const auto ffmpeg = test::real_tool("ffmpeg");
  ASSERT_TRUE(ffmpeg);
  const auto pid_file = tmp.path() / "cut.pid";
  // The cut's stand-in starts writing its output (the last argument), then
  // stays there; the still is the real one.
  test::FakeTool tool("ffmpeg", fmt::format("case \"$*\" in *concatf*) for last; do :; done; : > \"$last\"; "
                                            "echo $$ > {}; exec sleep 1000;; esac\nexec {} \"$@\"",
                                            test::shell_quote(pid_file.native()), test::shell_quote(ffmpeg->native())));
  ScopedChildDeadline bounded(ChildKind::cut, std::chrono::seconds(30));  // should the kill below not come
  const auto clips = tmp.path() / "clips";
  auto cutting = std::async(std::launch::async, [&] { return save_clip(segments, clips, "chat"); });
  const auto cut_pid = test::wait_for_pid(pid_file);
  ASSERT_TRUE(cut_pid);
  const auto names = names_in(clips);
  ASSERT_FALSE(names.empty());
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    const auto read = parse_temp_name(name);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->maker, ::getpid());
  }
  ::kill(*cut_pid, SIGKILL);
  auto clip = cutting.get();
  ASSERT_FALSE(clip);
  EXPECT_EQ(clip.error(), "ffmpeg exited with signal: 9");
  EXPECT_TRUE(names_in(clips).empty());
  EXPECT_TRUE(test::no_children_left());
}

// ffmpeg only says that it failed ("exit status: 1") when the clips' disk
// fills up: the cut says why, and leaves nothing on the full disk.
TEST(ClipCut, ACutOnAFullDiskSaysSoAndLeavesNothing) {
  test::TempDir tmp;
  auto segments = test::make_segments(tmp.path() / "s", 6);
  ASSERT_EQ(segments.size(), 3u);
  test::SmallDisk disk(tmp.path() / "clips", 64 << 10);
  if (!disk.mounted()) KV_SKIP_UNLESS_TOOLS_REQUIRED(disk.why_not());
  auto clip = save_clip(segments, disk.path(), "chat");
  ASSERT_FALSE(clip);
  EXPECT_EQ(clip.error(), "no queda espacio en el disco");
  EXPECT_TRUE(names_in(disk.path()).empty());
  EXPECT_TRUE(test::no_children_left());
}

TEST(ClipCut, AToolThatHangsFailsTheJobAtItsDeadline) {
  test::TempDir tmp;
  auto segments = test::make_segments(tmp.path() / "s", 6);
  ASSERT_EQ(segments.size(), 3u);
  const auto ffmpeg = test::real_tool("ffmpeg");
  ASSERT_TRUE(ffmpeg);
  // Each stand-in hangs on one kind of run and runs the real tool otherwise.
  const auto hang_on = [&](std::string_view pattern) {
    return fmt::format("case \"$*\" in {}) exec sleep 1000;; esac\nexec {} \"$@\"", pattern,
                       test::shell_quote(ffmpeg->native()));
  };
  struct Case {
    const char* tool;
    std::string script;
    ChildKind kind;
    std::string error;  // empty: the clip is saved, without its still
  };
  const Case cases[] = {
      {"ffmpeg", hang_on("*concat*"), ChildKind::cut, "timed out"},
      {"ffmpeg", hang_on("*-frames:v*"), ChildKind::still, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    test::FakeTool tool(c.tool, c.script);
    ScopedChildDeadline shorter(c.kind, std::chrono::milliseconds(500));
    std::filesystem::path clips = tmp.path() / "clips";
    std::filesystem::remove_all(clips);
    auto clip = save_clip(segments, clips, "chat");
    if (c.error.empty()) {
      ASSERT_TRUE(clip) << clip.error();
      EXPECT_FALSE(clip->thumbnail);
      EXPECT_EQ(names_in(clips), (std::vector<std::string>{clip->path.filename().string()}));
    } else {
      ASSERT_FALSE(clip);
      EXPECT_EQ(clip.error(), c.error);
      EXPECT_TRUE(names_in(clips).empty());
    }
    EXPECT_TRUE(test::no_children_left());
  }

  test::FakeTool ffprobe("ffprobe", "exec sleep 1000");
  ScopedChildDeadline shorter(ChildKind::probe, std::chrono::milliseconds(500));
  auto probed = probe_duration(segments[0].path);
  ASSERT_FALSE(probed);
  EXPECT_EQ(probed.error(), "timed out");
  EXPECT_TRUE(test::no_children_left());
}

}  // namespace
}  // namespace kv
