// The speech model's place and the thinning of its progress events.
#include "desktop/editing/speech_model.h"

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace kv {
namespace {

// Counts from the last report, not from the last chunk, and needs strictly more than 2,000,000 new
// bytes. In the third case 4,000,000 is reported, 6,000,000 is exactly 2,000,000 further and stays
// silent, and 6,000,001 is reported.
TEST(SpeechModelProgress, OneEventPerMoreThanTwoMillionBytes) {
  struct Case {
    std::vector<std::uint64_t> received;  // bytes so far after each chunk
    std::vector<std::uint64_t> reported;
  };
  const Case cases[] = {
      {{1'000'000, 2'000'000, 3'000'000, 4'000'000, 5'000'000}, {3'000'000}},
      {{2'000'000, 2'000'001}, {2'000'001}},
      {{1'999'999, 4'000'000, 6'000'000, 6'000'001}, {4'000'000, 6'000'001}},
      {{16'384, 32'768}, {}},
      {{9'000'000}, {9'000'000}},
  };
  for (const auto& c : cases) {
    // A new one for each case, since it remembers the last count it reported.
    ProgressThinner thinner;
    std::vector<std::uint64_t> got;
    for (auto n : c.received)
      if (auto report = thinner.next(n)) got.push_back(*report);
    EXPECT_EQ(got, c.reported);
  }
}

TEST(SpeechModelPath, InTheDataFolderOrNowhere) {
  {
    test::TempHome home;
    auto path = captions_model_path();
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, home.data_dir() / "models" / "ggml-base.bin");
    EXPECT_FALSE(captions_model_ready());
    std::filesystem::create_directories(*path);  // anything at the path counts
    EXPECT_TRUE(captions_model_ready());
  }
  // Without HOME there is an error instead of a relative path, and the readiness check answers
  // false rather than failing.
  test::ScopedEnv no_home("HOME", std::nullopt);
  auto path = captions_model_path();
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error(), "sin carpeta de datos");
  EXPECT_FALSE(captions_model_ready());
}

}  // namespace
}  // namespace kv
