// The filter graphs and argument lists of the montage, the logo overlay and
// the music mix, built from the figures a user would meet.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "engine/edit/logo.h"
#include "engine/edit/montage.h"
#include "engine/edit/music_mix.h"

namespace kv {
namespace {

// A montage keeps the end of each clip: 40 s cut to 15 s starts at 25. A transition overlaps its
// neighbours by 0.5 s, so its offset is the length joined so far less 0.5: 15 - 0.5 = 14.5, then
// 14.5 + 12 - 0.5 = 26.
TEST(MontagePlan, SegmentsOffsetsAndFallbackLength) {
  struct Case {
    std::vector<double> clips;
    double seconds;
    std::vector<MontageSegment> segments;
    std::vector<std::string> offsets;  // in the graph, one per transition
    double fallback;
  };
  const Case cases[] = {
      // A clip shorter than the seconds is used whole; one of 0.8 s is not
      // stretched to 1.1 s.
      {{40, 12, 0.8}, 15, {{25, 15}, {0, 12}, {0, 0.8}}, {"offset=14.500[x1]", "offset=26.000[x2]"}, 26.8},
      {{20, 20}, 10, {{10, 10}, {10, 10}}, {"offset=9.500[x1]"}, 19.5},
      {{1.0, 5}, 4, {{0, 1.0}, {1, 4}}, {"offset=0.500[x1]"}, 4.5},  // the 1.1 s floor, clipped to the clip
      {{3, 30}, 30, {{0, 3}, {0, 30}}, {"offset=2.500[x1]"}, 32.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    std::vector<MontageSegment> segments;
    for (double secs : c.clips) segments.push_back(montage_segment(secs, c.seconds));
    // Both lists are indexed by the same i below, so a length mismatch has to end the test here
    // instead of reading past the shorter one.
    ASSERT_EQ(segments.size(), c.segments.size());
    for (std::size_t i = 0; i < segments.size(); ++i) {
      EXPECT_DOUBLE_EQ(segments[i].start, c.segments[i].start) << i;
      EXPECT_DOUBLE_EQ(segments[i].length, c.segments[i].length) << i;
    }
    const std::string graph = montage_filter_graph(segments, true);
    // The label after the number ties it to its own transition, so the right offset at the wrong
    // join does not match.
    for (const auto& offset : c.offsets) EXPECT_NE(graph.find(offset), std::string::npos) << graph;
    // The lengths are summed less 0.5 s per join: 15 + 12 + 0.8 - 2 x 0.5 = 26.8. The tolerance
    // absorbs floating-point rounding in that sum.
    EXPECT_NEAR(montage_fallback_length(segments), c.fallback, 1e-9);
  }
}

TEST(MontagePlan, GraphAndArgumentsWithAndWithoutSound) {
  const std::vector<MontageSegment> segments = {{25, 15}, {0, 12}, {0, 0.8}};
  // xfade needs inputs that agree in size, frame rate, pixel format and time base, so each clip
  // goes through this same chain. settb follows fps because fps sets a time base of its own.
  const std::string scale =
      "scale=1920:1080:force_original_aspect_ratio=decrease,pad=1920:1080:(ow-iw)/2:(oh-ih)/2,fps=30,format=yuv420p,"
      "setsar=1,settb=AVTB";
  // One transition's output is the next one's input: [x1] and [v2] make [x2], and [y1] and [a2]
  // make [y2]. Picture and sound both overlap by 0.5 s, so each join shortens them equally and
  // they stay in step.
  EXPECT_EQ(montage_filter_graph(segments, true),
            "[0:v]" + scale + "[v0];[0:a]aresample=48000,aformat=channel_layouts=stereo[a0];[1:v]" + scale +
                "[v1];[1:a]aresample=48000,aformat=channel_layouts=stereo[a1];[2:v]" + scale +
                "[v2];[2:a]aresample=48000,aformat=channel_layouts=stereo[a2];"
                "[v0][v1]xfade=transition=fade:duration=0.5:offset=14.500[x1];[a0][a1]acrossfade=d=0.5[y1];"
                "[x1][v2]xfade=transition=fade:duration=0.5:offset=26.000[x2];[y1][a2]acrossfade=d=0.5[y2]");
  // Without sound the graph must not name an [n:a] input, since ffmpeg fails on a stream the clip
  // does not have. The video offsets stay the same.
  EXPECT_EQ(montage_filter_graph(segments, false),
            "[0:v]" + scale + "[v0];[1:v]" + scale + "[v1];[2:v]" + scale +
                "[v2];[v0][v1]xfade=transition=fade:duration=0.5:offset=14.500[x1];"
                "[x1][v2]xfade=transition=fade:duration=0.5:offset=26.000[x2]");

  const std::vector<std::filesystem::path> clips = {"/c/a.mp4", "/c/b.mp4", "/c/c.mp4"};
  // -ss and -t apply to the -i that follows them, so each clip's options must stay directly before
  // its path. The mapped label is that of the last transition: three clips have two joins, hence
  // [x2].
  const std::vector<std::string> inputs = {"-hide_banner",
                                           "-loglevel",
                                           "error",
                                           "-nostdin",
                                           "-y",
                                           "-ss",
                                           "25.000",
                                           "-t",
                                           "15.000",
                                           "-i",
                                           "/c/a.mp4",
                                           "-ss",
                                           "0.000",
                                           "-t",
                                           "12.000",
                                           "-i",
                                           "/c/b.mp4",
                                           "-ss",
                                           "0.000",
                                           "-t",
                                           "0.800",
                                           "-i",
                                           "/c/c.mp4",
                                           "-filter_complex",
                                           "G",
                                           "-map",
                                           "[x2]"};
  // The encoder's own options sit right after its name, and the output path closes the list
  // because ffmpeg applies output options to the file that follows them.
  const std::vector<std::string> tail = {"-c:v",     "libx264", "-preset",   "veryfast",   "-crf",      "20",
                                         "-pix_fmt", "yuv420p", "-movflags", "+faststart", "/c/out.mp4"};
  std::vector<std::string> with_sound = inputs;
  // Sound adds only its map and codec options, between the video map and the shared tail; the
  // silent list is the same without them.
  with_sound.insert(with_sound.end(), {"-map", "[y2]", "-c:a", "aac", "-b:a", "160k"});
  with_sound.insert(with_sound.end(), tail.begin(), tail.end());
  std::vector<std::string> silent = inputs;
  silent.insert(silent.end(), tail.begin(), tail.end());
  const std::vector<std::string_view> x264 = {"-preset", "veryfast", "-crf", "20"};
  EXPECT_EQ(montage_arguments(clips, segments, "G", true, "libx264", x264, "/c/out.mp4"), with_sound);
  EXPECT_EQ(montage_arguments(clips, segments, "G", false, "libx264", x264, "/c/out.mp4"), silent);
}

TEST(LogoPlan, HeightPositionAndGraph) {
  struct Height {
    double fraction;
    std::uint32_t clip, expected;
  };
  // The product is rounded, lowered to an even number and then held to at least 16: 0.04 x 360 =
  // 14.4 gives 14, then 16. Rounding has to come first: 67.5 cut to 67 would end at 66, not 68.
  // Negative and NaN fractions land on the floor too.
  const Height heights[] = {
      {0.08, 1080, 86},    // 86.4
      {0.04, 720, 28},     // 28.8 rounds to 29, then even
      {0.04, 360, 16},     // 14.4: the floor
      {0.2, 1081, 216},    // 216.2
      {0.0625, 1080, 68},  // 67.5 rounds away from zero to 68
      {-1, 1080, 16},     {std::nan(""), 1080, 16},
  };
  for (const auto& h : heights)
    EXPECT_EQ(logo_height_px(h.fraction, h.clip), h.expected) << h.fraction << " " << h.clip;

  struct Corner {
    std::string_view corner;
    int index;
    std::string_view position;
  };
  // Names match exactly, case included, and the other texts tried here fall back to index 3,
  // bottom right. The margin is 3 % of the clip's height on both axes, 32.4 pixels at 1080, so the
  // sideways gap equals the vertical one. In overlay, W and H are the clip and w and h the logo.
  const Corner corners[] = {
      {"top-left", 0, "H*0.03:H*0.03"},          {"top-right", 1, "W-w-H*0.03:H*0.03"},
      {"bottom-left", 2, "H*0.03:H-h-H*0.03"},   {"bottom-right", 3, "W-w-H*0.03:H-h-H*0.03"},
      {"Top-Right", 3, "W-w-H*0.03:H-h-H*0.03"},  // brand.json is not validated when read
      {"", 3, "W-w-H*0.03:H-h-H*0.03"},
  };
  for (const auto& c : corners) {
    EXPECT_EQ(logo_corner_index(c.corner), c.index) << c.corner;
    EXPECT_EQ(logo_position(logo_corner_index(c.corner)), c.position) << c.corner;
  }
  // A width of -2 keeps the aspect ratio and gives an even number. The logo is turned into rgba
  // first so that colorchannelmixer has an alpha channel to scale.
  EXPECT_EQ(
      logo_filter_graph(1080, 86, logo_position(1)),
      "[0:v]scale=-2:1080:flags=lanczos[v];[1:v]scale=-2:86:flags=lanczos,format=rgba,colorchannelmixer=aa=1.00[m];"
      "[v][m]overlay=W-w-H*0.03:H*0.03,format=yuv420p[out]");
}

TEST(MusicMix, StartOffsetsFollowTheSongAcrossClips) {
  // A 180 s song under clips of 30, 45 and 120 s, then a fourth.
  double position = 0;
  std::vector<double> starts;
  for (double clip : {30.0, 45.0, 120.0, 10.0}) {
    const double start = music_start_offset(position, 180);
    starts.push_back(start);
    // The next position builds on the wrapped start, not on a running total. After the third clip
    // it is 75 + 120 = 195, past the song's end, so the fourth starts at 195 - 180 = 15.
    position = start + clip;
    if (starts.size() == 3) {
      EXPECT_DOUBLE_EQ(position, 195);
    }
  }
  EXPECT_EQ(starts, (std::vector<double>{0, 30, 75, 15}));

  struct Case {
    double position, song, start;
  };
  // Positions that are negative or not finite start the song at 0. 360 is exactly two rounds of a
  // 180 s song, so it also wraps to 0.
  const Case cases[] = {
      {12.5, 0.8, 0},  // a song of 1 s or less always starts at 0 and loops
      {12.5, 1.0, 0}, {-5, 180, 0},      {std::nan(""), 180, 0}, {std::numeric_limits<double>::infinity(), 180, 0},
      {360, 180, 0},  {12.5, 180, 12.5},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(music_start_offset(c.position, c.song), c.start) << c.position;
}

TEST(MusicMix, GraphAndArguments) {
  // The fade starts one second before the clip ends, 30 - 1 = 29, and not below 0. asetpts
  // restarts the time at zero after the trim; otherwise the fade would come 12.5 s early.
  // duration=first ends the mix with the clip's own sound, and both forms end in [a], the label
  // the arguments map.
  EXPECT_EQ(music_filter_graph(12.5, 0.3, 30, true),
            "[1:a]atrim=start=12.500,asetpts=PTS-STARTPTS,volume=0.300,afade=t=out:st=29.000:d=1[m];"
            "[0:a][m]amix=inputs=2:duration=first:dropout_transition=0:normalize=0,alimiter=limit=0.95[a]");
  // A clip of 0.6 s fades from 0.000; a clip without sound gets the song alone.
  EXPECT_EQ(music_filter_graph(0, 1, 0.6, false),
            "[1:a]atrim=start=0.000,asetpts=PTS-STARTPTS,volume=1.000,afade=t=out:st=0.000:d=1[a]");
  // -stream_loop -1 stands before the song's -i, so only the song repeats. Since it then has no
  // end, -t is what stops the output when the clip has no sound to end the mix. The picture is
  // copied, not encoded again.
  EXPECT_EQ(
      music_mix_arguments("/c/S.mp4", "/b/song.mp3", "G", 30.0004, "/c/w/render.mp4"),
      (std::vector<std::string>{"-y",       "-hide_banner", "-loglevel",  "error", "-nostdin",    "-i",
                                "/c/S.mp4", "-stream_loop", "-1",         "-i",    "/b/song.mp3", "-filter_complex",
                                "G",        "-map",         "0:v",        "-map",  "[a]",         "-c:v",
                                "copy",     "-c:a",         "aac",        "-b:a",  "160k",        "-t",
                                "30.000",   "-movflags",    "+faststart", "-f",    "mp4",         "/c/w/render.mp4"}));
}

}  // namespace
}  // namespace kv
