// The vertical render's filter graphs as the real ffmpeg takes them: every
// framing with and without zoom, captions and logo; long face paths; and
// portrait sources.
#include "engine/render/vertical_graph.h"

#include <future>
#include <random>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine/base/atomic_write.h"
#include "engine/base/process.h"
#include "engine/render/png_io.h"
#include "engine/render/word_captions.h"
#include "support/fake_tools.h"
#include "support/temp_home.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

// The encode's command line with a null output instead of a file.
std::vector<std::string> null_output(std::vector<std::string> argv) {
  // The output path must be the last argument: only that one is swapped for ffmpeg's null muxer,
  // so the graph and every encoder option before it still run as in a real encode.
  argv.pop_back();
  argv.insert(argv.end(), {"-f", "null", "-"});
  return argv;
}

std::vector<std::string> encode_to_null(const fs::path& clip, const VerticalInputs& inputs,
                                        const VerticalGraph& graph) {
  return null_output(vertical_encode_command(clip, inputs, graph, "rawvideo", {}, "unused.mp4"));
}

// Runs the commands, at most 8 at a time; the error output of each failure.
std::vector<std::string> run_all(const std::vector<std::vector<std::string>>& commands) {
  // Sized up front and never resized, so each task writes its own slot without a lock. Slots keep
  // the order of the commands, and an empty string means success.
  std::vector<std::string> failures(commands.size());
  // A batch starts only when the slowest command of the one before has ended.
  for (std::size_t start = 0; start < commands.size(); start += 8) {
    std::vector<std::future<void>> running;
    for (std::size_t i = start; i < std::min(start + 8, commands.size()); ++i) {
      // `i` is captured by value because the loop changes it while the tasks run. Without
      // `std::launch::async` a task could be deferred until its `get()` and the batch would run
      // one by one.
      running.push_back(std::async(std::launch::async, [&, i] {
        auto result = run(commands[i]);
        if (!result)
          failures[i] = result.error();
        else if (!result->status.success())
          failures[i] = result->status.describe() + ": " + result->err;
      }));
    }
    // `get()` also rethrows what a task threw; the future's destructor would only wait.
    for (auto& r : running) r.get();
  }
  return failures;
}

// Keyframes lie 0.25 s apart from 0, so 121 of them end at 30 s. The fixed seed repeats the path
// from run to run.
std::vector<FaceKeyframe> random_path(std::size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> offset(0.0, 1.0);
  std::vector<FaceKeyframe> keyframes;
  for (std::size_t i = 0; i < n; ++i) keyframes.push_back({i * 0.25, offset(random)});
  return keyframes;
}

// The same path written as one if() per keyframe, nested from the end.
std::string nested_expression(const std::vector<FaceKeyframe>& k) {
  // Needs at least one keyframe. The last offset is the innermost value and holds from the last
  // keyframe on; with a single keyframe it is the whole expression.
  std::string rest = fmt::format("{:.4f}", k.back().offset);
  // Wrapping from the end leaves the earliest segment outermost, so it is tested first. For
  // offsets 0.1, 0.9 and 0.4 at 0, 0.25 and 0.5 s, t = 0.125 passes the first test and gives 0.1 +
  // 0.8 * 0.125 / 0.25 = 0.5. Each keyframe after the first adds one level of nesting.
  for (std::size_t i = k.size() - 1; i >= 1; --i)
    rest = fmt::format("if(lt(t,{:.3f}),{:.4f}+{:.4f}*(t-{:.3f})/{:.3f},{})", k[i].t, k[i - 1].offset,
                       k[i].offset - k[i - 1].offset, k[i - 1].t, k[i].t - k[i - 1].t, rest);
  return rest;
}

class VerticalGraphs : public ::testing::Test {
 protected:
  // Must stay declared before `clip`, whose initialiser uses it.
  test::TempDir dir;
  fs::path clip = dir.path() / "clip.mp4";
  void SetUp() override { ASSERT_TRUE(test::make_test_clip(clip, {.seconds = 1, .width = 640, .height = 360})); }

  enum class Captions { None, Phrases, Words };
  // No captions, two phrase pictures or a word-frame list of three frames;
  // and a logo or none.
  VerticalInputs caption_inputs(Captions captions, bool logo) {
    // File names are fixed, so a later call in the same test overwrites the earlier pictures.
    // Commands built first and run afterwards still work because the contents are the same each
    // time.
    VerticalInputs inputs;
    RgbaImage picture = transparent_image(1080, 120);
    // Every third pixel is opaque and the rest are fully transparent. As 1080 is a multiple of 3,
    // the opaque ones line up in columns.
    for (std::size_t i = 0; i < picture.rgba.size(); i += 4) picture.rgba[i + 3] = (i / 4) % 3 ? 0 : 255;
    if (captions == Captions::Words) {
      EXPECT_TRUE(write_png(dir.path() / "w_blank.png", transparent_image(1080, 120)));
      for (int i = 0; i < 3; ++i) EXPECT_TRUE(write_png(dir.path() / word_frame_name(i), picture));
      // The times cover a gap before the first word, two words that touch at 0.3 s, a gap from 0.5
      // to 0.9 s, and a last word that outlasts the 1 s clip.
      EXPECT_TRUE(write_file_atomically(dir.path() / "words.ffconcat",
                                        word_timing_list({{0.1, 0.3}, {0.3, 0.5}, {0.9, 1.3}})));
      inputs.word_frames = dir.path() / "words.ffconcat";
    } else if (captions == Captions::Phrases) {
      // The phrases show at 0 to 0.4 s and 0.5 to 0.9 s, with a gap between them.
      for (int i = 0; i < 2; ++i) {
        const fs::path png = dir.path() / fmt::format("cap_{:03}.png", i);
        EXPECT_TRUE(write_png(png, picture));
        inputs.phrases.push_back({i * 0.5, i * 0.5 + 0.4, png});
      }
    }
    if (logo) {
      EXPECT_TRUE(write_png(dir.path() / "logo.png", transparent_image(300, 100)));
      inputs.logo = dir.path() / "logo.png";
      inputs.logo_height = 0.2;
    }
    return inputs;
  }
};

TEST_F(VerticalGraphs, EveryFramingZoomCaptionAndLogoCombinationRuns) {
  const Framing framings[] = {
      {Framing::Kind::Center, {}, {}},
      {Framing::Kind::Blur, {}, {}},
      {Framing::Kind::Face, {{0, 0.1}, {0.25, 0.9}, {0.5, 0.4}}, {}},
      {Framing::Kind::Facecam, {}, {440, 0, 200, 130}},
  };
  // Filled in step with `names`, so a failure's index finds its combination: 4 framings, 2 zooms,
  // 3 caption kinds and 2 logo states make 48 commands.
  std::vector<std::vector<std::string>> commands;
  std::vector<std::string> names;
  for (const Framing& framing : framings) {
    for (bool zoom : {false, true}) {
      for (Captions captions : {Captions::None, Captions::Phrases, Captions::Words}) {
        for (bool logo : {false, true}) {
          VerticalInputs inputs = caption_inputs(captions, logo);
          inputs.centered = captions == Captions::Words;
          const ZoomWindow window{zoom, 0.2, 0.8};
          commands.push_back(encode_to_null(clip, inputs, vertical_graph(framing, window, inputs)));
          names.push_back(fmt::format("{} zoom {} captions {} logo {}", framing_name(framing.kind), zoom,
                                      static_cast<int>(captions), logo));
        }
      }
    }
  }
  const auto failures = run_all(commands);
  for (std::size_t i = 0; i < failures.size(); ++i) EXPECT_EQ(failures[i], "") << names[i];
}

TEST_F(VerticalGraphs, LongFacePathsRunAndMatchTheNestedForm) {
  // A source long enough for 121 keyframes (30 s), small and at 4 frames a second.
  const fs::path longer = dir.path() / "long.mp4";
  ASSERT_TRUE(test::make_test_clip(longer, {.seconds = 30.5, .width = 320, .height = 180, .rate = 4, .audio = false}));
  // Hashes every cropped frame, so equal text means equal pixels throughout. The single quotes
  // around x keep the expression's commas from being read as filter separators.
  const auto frame_hashes = [&](const std::string& x) {
    return make_argv({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-i", longer.native(),
                      "-filter_complex", fmt::format("[0:v]crop=ih*9/16:ih:x='(iw-ow)*({})':y=0[out]", x), "-map",
                      "[out]", "-f", "framemd5", "-"});
  };
  for (std::size_t n : {1u, 2u, 7u, 96u}) {
    SCOPED_TRACE(n);
    const auto path = random_path(n, static_cast<unsigned>(n));
    auto tree = run(frame_hashes(face_offset_expression(path)));
    auto nested = run(frame_hashes(nested_expression(path)));
    ASSERT_TRUE(tree && nested);
    ASSERT_TRUE(tree->status.success()) << tree->err;
    ASSERT_TRUE(nested->status.success()) << nested->err;
    EXPECT_EQ(tree->out, nested->out);
    // Two empty outputs would compare equal too; the size shows that frames were really hashed.
    EXPECT_GT(tree->out.size(), 1000u);
  }
  // Past 96 keyframes only the balanced form is accepted.
  auto nested = run(frame_hashes(nested_expression(random_path(97, 97))));
  // ffmpeg must have started, so that the failure expected next is its refusal of 96 nested if()
  // levels and not a missing tool.
  ASSERT_TRUE(nested);
  EXPECT_FALSE(nested->status.success());
  std::vector<std::vector<std::string>> commands;
  for (std::size_t n : {97u, 121u}) {
    const Framing face{Framing::Kind::Face, random_path(n, static_cast<unsigned>(n)), {}};
    commands.push_back(encode_to_null(longer, {}, vertical_graph(face, {}, {})));
  }
  for (const auto& failure : run_all(commands)) EXPECT_EQ(failure, "");
}

TEST_F(VerticalGraphs, CaptionsAndLogoBlendedOnOneThreadGiveTheSamePictures) {
  // Half-transparent captions and logo, so that every blend mixes the
  // pixels; the frames hashed with the graph as built and with the
  // one-thread option taken out (ffmpeg's own threads then).
  const auto frame_hashes = [&](const VerticalInputs& inputs, std::string graph) {
    auto argv = vertical_encode_command(clip, inputs, {std::move(graph), "[out]"}, "rawvideo", {}, "unused.mp4");
    argv.pop_back();
    argv.insert(argv.end(), {"-f", "framemd5", "-"});
    return argv;
  };
  for (Captions captions : {Captions::Phrases, Captions::Words}) {
    SCOPED_TRACE(static_cast<int>(captions));
    VerticalInputs inputs = caption_inputs(captions, true);
    RgbaImage half = transparent_image(300, 100);
    for (std::size_t i = 0; i < half.rgba.size(); i += 4) half.rgba[i] = 200, half.rgba[i + 3] = 128;
    // Has to follow `caption_inputs`, which writes a fully transparent logo to this path on each
    // pass.
    ASSERT_TRUE(write_png(*inputs.logo, half));
    const VerticalGraph built = vertical_graph({Framing::Kind::Center, {}, {}}, {}, inputs);
    // The null filter passes frames through unchanged and only renames the graph's output to the
    // `[out]` that `frame_hashes` maps.
    std::string graph = built.graph + ";" + built.output_label + "null[out]";
    // Without this text in the graph the erasing below would do nothing and the test would compare
    // two identical runs.
    ASSERT_NE(graph.find(":threads=1"), std::string::npos);
    auto one_thread = run(frame_hashes(inputs, graph));
    // Removes every occurrence; 10 is the length of ":threads=1". The first run already took its
    // own copy of the graph.
    for (std::size_t at = graph.find(":threads=1"); at != std::string::npos; at = graph.find(":threads=1"))
      graph.erase(at, 10);
    auto many = run(frame_hashes(inputs, graph));
    ASSERT_TRUE(one_thread && many);
    ASSERT_TRUE(one_thread->status.success()) << one_thread->err;
    ASSERT_TRUE(many->status.success()) << many->err;
    EXPECT_GT(one_thread->out.size(), 1000u);
    EXPECT_EQ(one_thread->out, many->out);
  }
}

TEST_F(VerticalGraphs, PortraitSourcesWithEveryCrop) {
  std::vector<std::vector<std::string>> commands;
  // The first size is exactly 9:16; the other two are narrower. At 600 high a 9:16 crop would need
  // 337.5 pixels of width, and the source has 200.
  for (auto [w, h] : {std::pair{1080, 1920}, std::pair{1080, 2340}, std::pair{200, 600}}) {
    const fs::path tall = dir.path() / fmt::format("tall_{}x{}.mp4", w, h);
    ASSERT_TRUE(test::make_test_clip(tall, {.seconds = 0.5, .width = w, .height = h}));
    // The top quarter of the picture at full width.
    const auto box = camera_box_from_fractions({0, 0, 1, 0.25}, w, h);
    ASSERT_TRUE(box);
    for (const Framing& framing : {Framing{Framing::Kind::Center, {}, {}}, Framing{Framing::Kind::Blur, {}, {}},
                                   Framing{Framing::Kind::Facecam, {}, *box}}) {
      for (bool zoom : {false, true})
        commands.push_back(encode_to_null(tall, {}, vertical_graph(framing, {zoom, 0, 0.3}, {})));
    }
  }
  for (const auto& failure : run_all(commands)) EXPECT_EQ(failure, "");
}

}  // namespace
}  // namespace kv
