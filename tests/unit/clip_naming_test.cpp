// Names and segment lists of clips cut from the buffer.
#include <gtest/gtest.h>

#include "engine/capture/clip_cut.h"
#include "support/temp_home.h"

namespace kv {
namespace {

TEST(ClipNaming, ManualLabelRoundsHalfToEven) {
  struct Case {
    double secs;
    std::string_view label;
  };
  const Case cases[] = {{30, "30s"},   {12.7, "13s"}, {12.5, "12s"},    {13.5, "14s"}, {1, "1s"},
                        {600, "600s"}, {0.5, "0s"},   {12.4999, "12s"}, {59.5, "60s"}};
  for (const auto& c : cases) EXPECT_EQ(manual_clip_label(c.secs), c.label) << c.secs;
}

TEST(ClipNaming, SegmentListQuotesEveryPathAndKeepsItsBytes) {
  // Quotes, a byte that is not UTF-8, a line end and a backslash: each path
  // must reach ffmpeg byte for byte, or the cut cannot open its segment.
  std::vector<std::filesystem::path> files = {"/tmp/k/seg_000001.ts", "/tmp/it's/seg_000002.ts", "/tmp/bad\xff/a''b.ts",
                                              "/tmp/two\nlines\\x/seg.ts"};
  EXPECT_EQ(segment_list_text(files),
            "'file:/tmp/k/seg_000001.ts'\n"
            "'file:/tmp/it'\\''s/seg_000002.ts'\n"
            "'file:/tmp/bad\xff/a'\\'''\\''b.ts'\n"
            "'file:/tmp/two\nlines\\x/seg.ts'\n");
  EXPECT_EQ(segment_list_text({}), "");
}

TEST(ClipNaming, AClipTakesTheFirstFreeMillisecondAndNeverReplacesAnything) {
  test::TempDir dir;
  const auto cut = [&](std::uint64_t millis, std::string_view label) {
    const auto made = dir.path() / ".kestravo-1-1.mp4";
    test::write_file(made, "clip");
    return claim_free_name(made, dir.path(), clip_names(millis, label));
  };
  auto first = cut(1700000000123, "30s");
  auto second = cut(1700000000123, "30s");
  auto other_label = cut(1700000000123, "chat");
  ASSERT_TRUE(first && second && other_label);
  EXPECT_EQ(first->filename(), "clip_1700000000123_30s.mp4");
  EXPECT_EQ(second->filename(), "clip_1700000000124_30s.mp4");
  EXPECT_EQ(other_label->filename(), "clip_1700000000123_chat.mp4");

  // A symbolic link planted under the next name is skipped, never written through.
  std::filesystem::path target = dir.path() / "elsewhere";
  std::filesystem::create_symlink(target, dir.path() / "clip_1700000000125_30s.mp4");
  auto third = cut(1700000000125, "30s");
  ASSERT_TRUE(third);
  EXPECT_EQ(third->filename(), "clip_1700000000126_30s.mp4");
  EXPECT_FALSE(std::filesystem::exists(target));
  EXPECT_EQ(test::read_file(*first), "clip");
}

}  // namespace
}  // namespace kv
