// Reading ffmpeg's loudness print: the level lines the past-broadcast search
// reads as they come, and the whole log the zoom punch reads at the end.
#include "engine/media/astats.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace kv {
namespace {

TEST(AstatsReading, PairsEachLevelWithTheTimeRightBeforeIt) {
  // Both line shapes are kept in variables and filled in at run time, hence fmt::runtime below;
  // fmt otherwise wants a format it can check while compiling.
  const std::string time = "[Parsed_ametadata_4 @ 0x5581] frame:{} pts:{} pts_time:{}";
  const std::string level = "[Parsed_ametadata_4 @ 0x5581] lavfi.astats.Overall.RMS_level={}";
  // The reader keeps state between lines: a time line arms it, and the next line either uses that
  // time as a level or drops it. One reader must therefore see all lines in order.
  AstatsLineReader reader;
  std::vector<std::pair<double, double>> samples;
  auto feed = [&](const std::string& line) {
    if (auto s = reader.line(line)) samples.emplace_back(s->time, s->level);
  };
  feed(fmt::format(fmt::runtime(time), 0, 0, "0"));
  feed(fmt::format(fmt::runtime(level), "-20.5"));
  feed(fmt::format(fmt::runtime(level), "-10.0"));  // a second level: the time was used
  feed(fmt::format(fmt::runtime(time), 1, 16000, "2"));
  feed(fmt::format(fmt::runtime(level), "-inf"));  // silence
  feed(fmt::format(fmt::runtime(time), 2, 32000, "4"));
  feed("[out#0/null @ 0x1] some other line");  // disarms
  feed(fmt::format(fmt::runtime(level), "-30"));
  feed(fmt::format(fmt::runtime(time), 3, 48000, "6"));
  feed(fmt::format(fmt::runtime(level), " nonsense "));
  feed(fmt::format(fmt::runtime(time), 4, 64000, "x8"));  // unreadable time: nothing armed
  feed(fmt::format(fmt::runtime(level), "-1"));
  feed(fmt::format(fmt::runtime(time), 5, 80000, "10.000000"));
  feed(fmt::format(fmt::runtime(level), " -12.25 "));
  feed(fmt::format(fmt::runtime(time), 6, 96000, "12"));
  feed(fmt::format(fmt::runtime(level), "nan"));
  // Eight level lines give five samples. -10.0, -30 and -1 came with no time armed and are
  // dropped, while -inf, the nonsense and nan had one, so they keep their time and read as -91.
  EXPECT_EQ(samples, (std::vector<std::pair<double, double>>{{0, -20.5}, {2, -91}, {6, -91}, {10, -12.25}, {12, -91}}));
}

TEST(AstatsReading, AWholeLogGivesEveryWindow) {
  const std::string log =
      "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'clip.mp4':\n"
      "[Parsed_ametadata_4 @ 0x55] frame:0    pts:0       pts_time:0\n"
      "[Parsed_ametadata_4 @ 0x55] lavfi.astats.Overall.RMS_level=-30.5\n"
      "[Parsed_ametadata_4 @ 0x55] frame:1    pts:4000    pts_time:0.5\r\n"
      "[Parsed_ametadata_4 @ 0x55] lavfi.astats.Overall.RMS_level=-inf\n"
      "[Parsed_ametadata_4 @ 0x55] frame:2    pts:8000    pts_time:1\n"
      "[Parsed_ametadata_4 @ 0x55] lavfi.astats.Overall.RMS_level=nonsense\n"
      "lavfi.astats.Overall.RMS_level=-10\n"  // no time before it
      "[Parsed_ametadata_4 @ 0x55] frame:3    pts:12000   pts_time:\n"
      "[Parsed_ametadata_4 @ 0x55] lavfi.astats.Overall.RMS_level=-12\n"
      "[Parsed_ametadata_4 @ 0x55] frame:4    pts:16000   pts_time:2\n"
      "[Parsed_ametadata_4 @ 0x55] lavfi.astats.Overall.RMS_level=-6.25";  // no line feed at the end
  const auto got = loudness_windows(log);
  // Stops the test on a wrong count, since the loop below indexes want by the size of got.
  ASSERT_EQ(got.size(), 4u);
  // Six level lines give four windows: -10 has no time before it and -12 follows an empty
  // pts_time. The nonsense level at 1 s still makes a window, at -91, and the last line counts
  // without its line feed.
  const double want[][2] = {{0, -30.5}, {0.5, -91}, {1, -91}, {2, -6.25}};
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_DOUBLE_EQ(got[i].time, want[i][0]) << i;
    EXPECT_DOUBLE_EQ(got[i].level, want[i][1]) << i;
  }
}

}  // namespace
}  // namespace kv
