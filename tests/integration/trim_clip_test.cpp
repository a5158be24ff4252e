// Trimming a saved clip into a new one beside it, with the real ffmpeg.
#include <cmath>
#include <thread>

#include <gtest/gtest.h>

#include "desktop/editing/clip_renders.h"
#include "engine/media/probe.h"
#include "support/capture_media.h"
#include "support/capture_state.h"
#include "support/edit_media.h"
#include "support/fake_tools.h"

namespace kv {
namespace {

// Runs trim_clip on short generated clips and checks the returned result or error text, and with
// it the exact list of files in the clips folder. The first test moves from refused paths and
// ranges to two good trims, whose names depend on what the folder already holds. The second covers
// ranges that would give a clip without picture, and the third runs two trims in parallel to show
// that they neither share an output name nor replace a file that is already there.
TEST(TrimClip, ChecksTheRangeThenReencodesBesideTheSource) {
  test::CaptureState cs;
  std::filesystem::create_directories(cs.clips());
  std::filesystem::path clip = cs.clips() / "clip_1_30s.mp4";
  ASSERT_TRUE(test::make_test_clip(clip, {.seconds = 4}));

  // This path lies inside the clips folder, so its absence is what gets it refused; the next file
  // exists but lies outside, which isolates the location check.
  EXPECT_EQ(trim_clip(cs.state(), (cs.clips() / "gone.mp4").string(), 0, 1).error(), "El clip ya no existe");
  test::write_file(cs.tmp() / "outside.mp4", "x");
  EXPECT_EQ(trim_clip(cs.state(), (cs.tmp() / "outside.mp4").string(), 0, 1).error(),
            "Ruta fuera de la carpeta de clips");
  const std::string bad_range = "Rango de recorte no válido";
  struct Case {
    double start, end;
    std::string error;
  };
  // The source is 4 s long, yet 5 to 5 is answered as a bad range, so the numbers are judged
  // before the clip's length. NaN compares false with everything and could slip through a plain
  // less-than test, hence one case for each position. The last two ranges, 0.4 s and exactly 0.5
  // s, get the minimum-length text instead.
  const Case refused[] = {{5, 5, bad_range},
                          {-1, 2, bad_range},
                          {0, 600.1, bad_range},
                          {std::nan(""), 2, bad_range},
                          {0, std::nan(""), bad_range},
                          {2, 2.4, "No pude recortar el clip: el recorte debe durar al menos medio segundo"},
                          {0, 0.5, "No pude recortar el clip: el recorte debe durar al menos medio segundo"}};
  for (const auto& c : refused) EXPECT_EQ(trim_clip(cs.state(), clip.string(), c.start, c.end).error(), c.error);
  // The source alone remains: a refusal must not leave an output, a thumbnail or a partial file.
  EXPECT_EQ(test::names_in(cs.clips()), (std::vector<std::string>{"clip_1_30s.mp4"}));

  auto first = trim_clip(cs.state(), clip.string(), 1, 2.6);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->path, cs.clips() / "clip_1_30s_recorte.mp4");
  // 2.6 - 1 = 1.6 s; the tolerance allows for media that ends on whole frames.
  EXPECT_NEAR(first->duration_secs, 1.6, 0.15);
  EXPECT_EQ(first->thumbnail, cs.clips() / "clip_1_30s_recorte.jpg");
  auto second = trim_clip(cs.state(), clip.string(), 0, 600);  // an end past the clip's end is accepted
  ASSERT_TRUE(second) << second.error();
  // The first trim still occupies the plain name, so this one gets the suffix 2.
  EXPECT_EQ(second->path, cs.clips() / "clip_1_30s_recorte2.mp4");
}

TEST(TrimClip, ARangeWithoutPictureFailsAndLeavesNothing) {
  // ffmpeg answers success for both: a file without any stream (262 bytes,
  // 0 s) for a start past the end, a sound-only file where the picture ended
  // before the sound.
  test::CaptureState cs;
  std::filesystem::create_directories(cs.clips());
  const std::filesystem::path clip = cs.clips() / "clip_1_30s.mp4";
  ASSERT_TRUE(test::make_test_clip(clip, {.seconds = 4}));
  const std::filesystem::path short_picture = cs.clips() / "clip_2_30s.mp4";
  // Sound runs to 4 s but picture stops at 1 s, so the range 2 to 3 lies within the file and still
  // holds no frame.
  ASSERT_TRUE(test::make_test_clip(short_picture, {.seconds = 1, .audio_seconds = 4}));
  struct Case {
    std::filesystem::path clip;
    double start, end;
    // Compared as a prefix, because the measured length may carry more digits after "4.0".
    std::string error_start;
  };
  const Case cases[] = {
      {clip, 4.5, 6, "No pude recortar el clip: the range starts at or past the clip's end (4.0"},
      {clip, 10, 20, "No pude recortar el clip: the range starts at or past the clip's end (4.0"},
      {short_picture, 2, 3, "No pude recortar el clip: the trimmed clip has no picture"},
  };
  for (const auto& c : cases) {
    auto trimmed = trim_clip(cs.state(), c.clip.string(), c.start, c.end);
    ASSERT_FALSE(trimmed) << c.start;
    EXPECT_TRUE(trimmed.error().starts_with(c.error_start)) << trimmed.error();
  }
  EXPECT_EQ(test::names_in(cs.clips()), (std::vector<std::string>{"clip_1_30s.mp4", "clip_2_30s.mp4"}));
}

TEST(TrimClip, TwoTrimsOfOneClipAtOnceWriteTwoWholeFiles) {
  test::CaptureState cs;
  std::filesystem::create_directories(cs.clips());
  const std::filesystem::path clip = cs.clips() / "clip_1_30s.mp4";
  ASSERT_TRUE(test::make_test_clip(clip, {.seconds = 4}));
  // Occupies the first free name, so the two trims have to settle on the suffixes 2 and 3.
  test::write_file(cs.clips() / "clip_1_30s_recorte.mp4", "an earlier file of that name");
  std::expected<ClipResult, std::string> results[2];
  // Each thread writes its own array element and both are joined before the results are read, so
  // the array needs no lock.
  std::thread first([&] { results[0] = trim_clip(cs.state(), clip.string(), 0, 1.5); });
  std::thread second([&] { results[1] = trim_clip(cs.state(), clip.string(), 1, 3.5); });
  first.join();
  second.join();
  ASSERT_TRUE(results[0] && results[1]);
  // Either thread may get suffix 2, so the paths are only required to differ; the lengths, 1.5 s
  // and 3.5 - 1 = 2.5 s, tie each file to its own range.
  EXPECT_NE(results[0]->path, results[1]->path);
  EXPECT_NEAR(probe_duration(results[0]->path).value_or(0), 1.5, 0.15);
  EXPECT_NEAR(probe_duration(results[1]->path).value_or(0), 2.5, 0.15);
  EXPECT_EQ(test::read_file(cs.clips() / "clip_1_30s_recorte.mp4"), "an earlier file of that name");
  EXPECT_EQ(test::names_in(cs.clips()), (std::vector<std::string>{"clip_1_30s.mp4", "clip_1_30s_recorte.mp4",
                                                            "clip_1_30s_recorte2.jpg", "clip_1_30s_recorte2.mp4",
                                                            "clip_1_30s_recorte3.jpg", "clip_1_30s_recorte3.mp4"}));
}

}  // namespace
}  // namespace kv
