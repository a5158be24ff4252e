// The pure parts of the 9:16 render: the zoom's listening pass and
// decision, the graph's pieces, and the render's names.
#include "engine/render/vertical_graph.h"

#include <gtest/gtest.h>

#include "engine/render/render_vertical.h"
#include "engine/render/zoom.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

// Spaces the levels 0.5 s apart, as the listening pass does, so a level's index gives its time:
// index 5 starts at 2.5 s.
std::vector<LoudnessWindow> windows(std::vector<double> levels) {
  std::vector<LoudnessWindow> out;
  for (std::size_t i = 0; i < levels.size(); ++i) out.push_back({i * 0.5, levels[i]});
  return out;
}

// At 8000 samples a second, 4000 samples make one window of 0.5 s, and reset=1 starts the
// statistics afresh for each window. The log level has to stay at info because ametadata prints
// its readings through ffmpeg's log at that level.
TEST(ZoomPunch, ListensToTheFirstAudioTrackInHalfSecondWindows) {
  const auto command = zoom_analysis_command("/clips/a b.mp4");
  // Skips the first element, the program itself, so that the test pins only the arguments.
  const std::vector<std::string> tail(command.begin() + 1, command.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"-hide_banner", "-nostdin", "-loglevel", "info", "-i", "/clips/a b.mp4",
                                            "-map", "0:a:0?", "-af",
                                            "aresample=8000,pan=mono|c0=c0,asetnsamples=n=4000:p=0,"
                                            "astats=metadata=1:reset=1,"
                                            "ametadata=print:key=lavfi.astats.Overall.RMS_level",
                                            "-f", "null", "-"}));
}

// The zoom runs from 0.1 s before the loudest window to 1.3 s after its start, cut off at 0. Index
// 5 is 2.5 s, which gives 2.4 to 3.8; index 0 would begin at -0.1 and gives 0 to 1.3. In the upper
// middle cases, -14.5 is only 5.5 dB over -20 and earns nothing, while -14 is exactly 6 dB over.
// An averaged median of -30 would let both through.
TEST(ZoomPunch, WhenTheLoudestMomentEarnsAZoom) {
  struct Case {
    const char* what;
    std::vector<double> levels;
    ZoomWindow want;
  };
  const Case cases[] = {
      {"five windows never", {-40, -40, -40, -40, 0}, {}},
      {"six can: exactly 6 dB over the median", {-30, -30, -30, -30, -30, -24}, {true, 2.4, 3.8}},
      {"just under 6 dB", {-30, -30, -30, -30, -30, -24.01}, {}},
      {"the later of two loudest", {-30, -10, -30, -30, -10, -30, -30}, {true, 1.9, 3.3}},
      {"the loudest at the start", {-5, -30, -30, -30, -30, -30}, {true, 0, 1.3}},
      {"the loudest at 0.5 s", {-30, -5, -30, -30, -30, -30}, {true, 0.4, 1.8}},
      {"silence", {-91, -91, -91, -91, -91, -91, -91}, {}},
      // An even count: the median is the upper middle (index 3 of 0..5 -> -20).
      {"upper middle median", {-40, -40, -40, -20, -20, -14.5}, {}},
      {"upper middle median, enough", {-40, -40, -40, -20, -20, -14}, {true, 2.4, 3.8}},
  };
  for (const auto& c : cases) {
    const auto got = zoom_window_from(windows(c.levels));
    EXPECT_EQ(got.on, c.want.on) << c.what;
    // A case without a zoom has no times to compare, so only the flag counts there.
    if (!c.want.on) continue;
    EXPECT_DOUBLE_EQ(got.start, c.want.start) << c.what;
    EXPECT_DOUBLE_EQ(got.end, c.want.end) << c.what;
  }
}

TEST(ZoomPunch, Stages) {
  const ZoomWindow window{true, 1.234, 2.5};
  // The enlarged copy is 1.2 times the stage, 1080x1220 to 1296x1464, and the crop without offsets
  // takes its centre. The split is needed because a filter label can feed only one input. Times
  // are written with two decimals, so 1.234 becomes 1.23.
  EXPECT_EQ(zoom_stage("g0", 1080, 1220, "bottom", window),
            "[g0]split=2[g0a][g0b];[g0b]scale=1296:1464:flags=bicubic,crop=1080:1220[g0z];"
            "[g0a][g0z]overlay=0:0:enable='between(t,1.23,2.50)'[bottom]");
  const std::string base = "[0:v]x[b0];[b0]y[b0]";
  // Without a zoom no filter is added: each [b0] is renamed to [v0], the ones in the middle of the
  // chain included, so later stages find the same label either way.
  EXPECT_EQ(apply_zoom_punch({}, base), "[0:v]x[v0];[v0]y[v0]");
  // With a zoom the base keeps its [b0] labels and the added stage ends in [v0].
  EXPECT_EQ(apply_zoom_punch(window, base),
            base + ";[b0]split=2[b0a][b0b];[b0b]scale=1296:2304:flags=bicubic,crop=1080:1920[b0z];"
                   "[b0a][b0z]overlay=0:0:enable='between(t,1.23,2.50)'[v0]");
}

TEST(VerticalGraph, FacePathAsABalancedTree) {
  EXPECT_EQ(face_offset_expression({{0, 0.25}}), "0.2500");
  // Between two keyframes the value moves in a straight line: at t=0.125 this gives 0.2 + 0.4 *
  // 0.125 / 0.25 = 0.4. From the last keyframe on, its value holds.
  EXPECT_EQ(face_offset_expression({{0, 0.2}, {0.25, 0.6}}),
            "if(lt(t,0.250),0.2000+0.4000*(t-0.000)/0.250,0.6000)");
  // The outer if() divides the path at 0.5 s and the inner one at 0.25 s. A falling segment keeps
  // its minus sign after the plus, as in 1.0000+-0.5000.
  EXPECT_EQ(face_offset_expression({{0, 0}, {0.25, 1}, {0.5, 0.5}}),
            "if(lt(t,0.500),if(lt(t,0.250),0.0000+1.0000*(t-0.000)/0.250,1.0000+-0.5000*(t-0.250)/0.250),0.5000)");
  // Depth grows with the logarithm of the length: 121 keyframes nest 7 if().
  std::vector<FaceKeyframe> long_path;
  // 121 keyframes at 0.25 s cover 30 s of video.
  for (int i = 0; i < 121; ++i) long_path.push_back({i * 0.25, (i % 7) / 7.0});
  const std::string x = face_offset_expression(long_path);
  int depth = 0, deepest = 0;
  // Measures nesting by open parentheses. The limit of 18 checked below leaves room for the lt()
  // and the arithmetic inside the if() calls, while one if() nested per keyframe would pass 100.
  for (char c : x) {
    if (c == '(') deepest = std::max(deepest, ++depth);
    if (c == ')') --depth;
  }
  EXPECT_LE(deepest, 2 * 8 + 2);
}

TEST(VerticalGraph, WholeGraphs) {
  const Framing center{Framing::Kind::Center, {}, {}};
  // The rectangle is x, y, width, height, as the crop=576:270:1344:0 expected below shows.
  const Framing facecam{Framing::Kind::Facecam, {}, {1344, 0, 576, 270}};
  VerticalInputs two_phrases;
  // The clip is input 0, so the phrases take inputs 1 and 2 and the logo comes after them as 3.
  // The graph's numbers must follow the order of the inputs on the command line.
  two_phrases.phrases = {{0, 1.5, "/w/cap_000.png"}, {1.5, 3.25, "/w/cap_001.png"}};
  two_phrases.logo = "/b/logo.png";
  auto graph = vertical_graph(center, {}, two_phrases);
  EXPECT_EQ(graph.graph,
            "[0:v]crop='min(iw,ih*9/16)':'min(ih,iw*16/9)',scale=1080:1920:flags=lanczos,setsar=1[v0];"
            "[v0][1:v]overlay=(W-w)/2:H*0.68:threads=1:enable='between(t,0.000,1.500)'[v1];"
            "[v1][2:v]overlay=(W-w)/2:H*0.68:threads=1:enable='between(t,1.500,3.250)'[v2];"
            "[3:v]scale=-2:154:flags=lanczos[logo];[v2][logo]overlay=W-w-W*0.04:H*0.05:threads=1[v3]");
  EXPECT_EQ(graph.output_label, "[v3]");

  VerticalInputs words;
  words.word_frames = "/w/words.ffconcat";
  words.centered = true;
  // The zoom touches only the game half: it reads [g0] and writes [bottom], while [top] goes to
  // vstack unchanged. The halves are 700 and 1220 rows, 1920 together. Word frames come as one
  // input for the whole clip, and eof_action=pass lets the video go on when that list ends.
  graph = vertical_graph(facecam, {true, 1, 2.4}, words);
  EXPECT_EQ(graph.graph,
            "[0:v]split=2[cam][game];[cam]crop=576:270:1344:0,scale=1080:700:flags=lanczos[top];"
            "[game]crop='min(iw,ih*1080/1220)':'min(ih,iw*1220/1080)',scale=1080:1220:flags=lanczos[g0];"
            "[g0]split=2[g0a][g0b];[g0b]scale=1296:1464:flags=bicubic,crop=1080:1220[g0z];"
            "[g0a][g0z]overlay=0:0:enable='between(t,1.00,2.40)'[bottom];[top][bottom]vstack=2,setsar=1[v0];"
            "[v0][1:v]overlay=(W-w)/2:(H-h)/2:eof_action=pass:threads=1[v1]");
  EXPECT_EQ(graph.output_label, "[v1]");
  // Without a zoom a null filter joins [g0] to [bottom], so vstack finds its second input under
  // the same name.
  EXPECT_EQ(vertical_graph(facecam, {}, {}).graph.find("[g0]null[bottom]") != std::string::npos, true);
  EXPECT_EQ(vertical_graph(center, {}, {}).output_label, "[v0]");

  // A face framing with no keyframes falls back to a fixed, centred crop.
  const Framing still_face{Framing::Kind::Face, {}, {}};
  EXPECT_NE(vertical_graph(still_face, {}, {}).graph.find(":x='(iw-ow)/2':y=0,"), std::string::npos);
}

TEST(VerticalGraph, LogoRows) {
  // The logo's height is a share of the 1920 rows, brought to an even number: 0.08 gives 153.6 and
  // becomes 154, 0.04 gives 76.8 and becomes 76, 0.0807 gives 154.9 and becomes 154.
  const std::pair<double, int> cases[] = {{0.08, 154}, {0.04, 76}, {0.2, 384}, {0.1, 192}, {0.0803, 154}, {0.0807, 154}};
  for (const auto& [height, rows] : cases) EXPECT_EQ(logo_rows(height), rows) << height;
}

TEST(VerticalGraph, CommandLinePutsPathsOnlyAfterInputs) {
  VerticalInputs inputs;
  inputs.word_frames = "/w/words.ffconcat";
  inputs.logo = "/b/logo.png";
  // The graph is a placeholder, since the command passes its text and label through as they are.
  const VerticalGraph graph{"G", "[v2]"};
  auto argv = vertical_encode_command("/c/-x.mp4", inputs, graph, "libx264", {"-preset", "veryfast", "-crf", "20"},
                                      "/c/.out.mp4");
  argv.erase(argv.begin());
  // The order of the -i options gives clip 0, words 1 and logo 2, the numbering the graph relies
  // on. The options -f concat -safe 0 stand before the word list because ffmpeg applies them to
  // the next input only, and -safe 0 lets the list name absolute paths. The question mark in 0:a?
  // lets a clip without sound through.
  const std::vector<std::string> want = {
      "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-i", "/c/-x.mp4", "-f", "concat", "-safe", "0", "-i",
      "/w/words.ffconcat", "-i", "/b/logo.png", "-filter_complex", "G", "-map", "[v2]", "-map", "0:a?", "-c:v",
      "libx264", "-preset", "veryfast", "-crf", "20", "-pix_fmt", "yuv420p", "-c:a", "copy", "-movflags",
      "+faststart", "/c/.out.mp4"};
  EXPECT_EQ(argv, want);
}

TEST(VerticalNames, Output) {
  EXPECT_EQ(vertical_output_path("/c/clip_1_2.mp4"), fs::path("/c/clip_1_2_9x16.mp4"));
  // Only the last extension is taken off, so the dot inside a.b stays.
  EXPECT_EQ(vertical_output_path("/c/a.b.mp4"), fs::path("/c/a.b_9x16.mp4"));
  EXPECT_EQ(vertical_output_path("/c/noext"), fs::path("/c/noext_9x16.mp4"));
  // A stem that is not valid UTF-8 is replaced by "clip". The hex escape ends at the dot, so \xff
  // is one byte.
  EXPECT_EQ(vertical_output_path("/c/bad\xff.mp4"), fs::path("/c/clip_9x16.mp4"));
}

}  // namespace
}  // namespace kv
