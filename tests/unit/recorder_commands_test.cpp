// The command lines of the recorder, as yt-dlp and ffmpeg receive them.
#include <gtest/gtest.h>

#include "engine/capture/recorder.h"

namespace kv {
namespace {

using Args = std::vector<std::string>;

// The tail that the whole-command checks below expect from ffmpeg. It fits only calls made with
// "/s/k" and a length of 2, since both are written into it.
const Args kSegmenter = {"-f",
                         "segment",
                         "-segment_time",
                         "2",
                         "-segment_format",
                         "mpegts",
                         "-reset_timestamps",
                         "1",
                         "-segment_list_type",
                         "csv",
                         "-segment_list",
                         "/s/k/segments.csv",
                         "/s/k/seg_%06d.ts"};

// Takes the first list by value, so kSegmenter and the literal lists are never changed.
Args join(Args a, const Args& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(RecorderCommands, TestSourceIsFfmpegAloneAtRealTime) {
  RecorderTools tools{"/t/ffmpeg", "/t/yt-dlp", std::filesystem::path("/t")};
  RecorderCommands c = recorder_commands("test:", "/s/k", 2, std::nullopt, tools);
  EXPECT_TRUE(c.ytdlp.empty());
  // Generated input has no pace of its own, so "-re" holds it to real time like a live stream. At
  // 30 frames a second, "-g 60" puts a keyframe every 2 seconds, which matches the segment length:
  // the segmenter can cut only at keyframes.
  EXPECT_EQ(c.ffmpeg, join({"/t/ffmpeg", "-hide_banner",
                            "-loglevel", "error",
                            "-nostdin",  "-re",
                            "-f",        "lavfi",
                            "-i",        "testsrc2=size=1280x720:rate=30",
                            "-f",        "lavfi",
                            "-i",        "sine=frequency=440",
                            "-c:v",      "mpeg2video",
                            "-q:v",      "4",
                            "-g",        "60",
                            "-c:a",      "aac"},
                           kSegmenter));
}

TEST(RecorderCommands, LiveLinkIsYtdlpPipedIntoACopyingSegmenter) {
  RecorderTools tools{"ffmpeg", "yt-dlp", std::nullopt};
  RecorderCommands c = recorder_commands("https://twitch.tv/abc", "/s/k", 2, std::nullopt, tools);
  // "-o -" sends the stream to standard output, which ffmpeg reads as pipe:0. The tools have no
  // folder here, so "--ffmpeg-location" is left out.
  EXPECT_EQ(c.ytdlp, (Args{"yt-dlp", "--quiet", "--no-warnings", "--no-progress", "--no-part", "--hls-use-mpegts", "-f",
                           "b/bv+ba", "-o", "-", "--", "https://twitch.tv/abc"}));
  // "-c copy" passes audio and video through without encoding them again.
  EXPECT_EQ(c.ffmpeg, join({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-i", "pipe:0", "-map", "0",
                            "-c", "copy"},
                           kSegmenter));
}

TEST(RecorderCommands, ToolsFolderAndHeightLimitStandBeforeTheLink) {
  RecorderTools tools{"/t/ffmpeg", "/t/ytdlp/yt-dlp_macos", std::filesystem::path("/t")};
  // A link that looks like an option stays a link: it comes after "--".
  RecorderCommands c = recorder_commands("--exec=rm -rf ~", "/s/k", 2, 720, tools);
  // The alternatives between slashes are tried from left to right: a single file within 720 lines,
  // then separate video and audio, then the smallest formats, so a stream with nothing that low
  // still records.
  EXPECT_EQ(c.ytdlp, (Args{"/t/ytdlp/yt-dlp_macos", "--quiet", "--no-warnings", "--no-progress", "--no-part",
                           "--hls-use-mpegts", "-f", "b[height<=720]/bv[height<=720]+ba/w/wv+wa", "-o", "-",
                           "--ffmpeg-location", "/t", "--", "--exec=rm -rf ~"}));
}

TEST(RecorderCommands, SegmentLengthIsWrittenInDecimal) {
  // Ten is the first length with two digits.
  RecorderCommands c = recorder_commands("test:", "/s/k", 10, std::nullopt, RecorderTools{"ffmpeg", "yt-dlp", {}});
  auto it = std::find(c.ffmpeg.begin(), c.ffmpeg.end(), "-segment_time");
  // Stops the test if the option is missing, since the next line reads the element after it.
  ASSERT_NE(it, c.ffmpeg.end());
  EXPECT_EQ(*(it + 1), "10");
}

}  // namespace
}  // namespace kv
