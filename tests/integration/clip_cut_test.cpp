// Cutting clips from buffered segments with real ffmpeg.
#include "engine/capture/clip_cut.h"

#include <regex>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine/base/process.h"
#include "engine/capture/clip_save.h"
#include "engine/media/probe.h"
#include "engine/media/stills.h"
#include "support/capture_media.h"
#include "support/fake_tools.h"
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

// How much longer than the segments' span the clip may play. ffmpeg's concat
// reader takes each segment's length from its first audio packet to its last
// video frame, about 15 ms more than the listed 2 s, so a clip grows by about
// 1 % of its length (32.34 s for a span of 32 s).
double duration_tolerance(double span) { return 0.02 * span + 0.1; }

TEST(ClipCut, ThirtySecondsOfSegmentsBecomeOneStreamCopiedClipWithAStill) {
  test::TempDir tmp;
  // A folder whose name holds a quote: the concat list must quote it.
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
  auto measured = probe_duration(clip->path);
  ASSERT_TRUE(measured) << measured.error();
  EXPECT_GE(*measured, clip->duration_secs - 0.1);
  EXPECT_LE(*measured, clip->duration_secs + duration_tolerance(clip->duration_secs));
  // Stream copy: the clip carries the recorder's own codecs.
  EXPECT_EQ(stream_codecs(clip->path), "mpeg2video\naac\n");

  ASSERT_TRUE(clip->thumbnail);
  EXPECT_EQ(*clip->thumbnail, std::filesystem::path(clip->path).replace_extension("jpg"));
  auto size = probe_size(*clip->thumbnail);
  ASSERT_TRUE(size) << size.error();
  EXPECT_EQ(size->first, 480u);
  EXPECT_EQ(size->second, 270u);

  // Only the clip and its still: no concat list left beside them.
  EXPECT_EQ(names_in(clips),
            (std::vector<std::string>{clip->thumbnail->filename().string(), clip->path.filename().string()}));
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
  // Neither a still nor the concat list is left beside it.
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

TEST(ClipCut, FailedCutsLeaveNothingBehind) {
  test::TempDir tmp;
  auto segments = test::make_segments(tmp.path() / "s", 6);
  ASSERT_EQ(segments.size(), 3u);
  std::filesystem::path clips = tmp.path() / "clips";

  auto empty = save_clip({}, clips, "chat");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "buffer is empty");
  EXPECT_TRUE(names_in(clips).empty());

  // A segment in the middle is gone (the buffer moved on while the cut was
  // due): ffmpeg ends its input there without an error, so the short clip it
  // wrote must not pass for the whole one.
  const auto middle = tmp.path() / "middle.ts";
  std::filesystem::rename(segments[1].path, middle);
  auto short_clip = save_clip(segments, clips, "chat");
  ASSERT_FALSE(short_clip);
  EXPECT_EQ(short_clip.error(), "a segment was gone before ffmpeg read it");
  EXPECT_TRUE(names_in(clips).empty());
  std::filesystem::rename(middle, segments[1].path);

  // The first segment is gone: ffmpeg itself fails.
  std::filesystem::remove(segments[0].path);
  auto gone = save_clip(segments, clips, "chat");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "ffmpeg exited with exit status: 1");
  EXPECT_TRUE(names_in(clips).empty());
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
