// The still whose ffmpeg is started before its video is finished: the very
// picture make_thumbnail writes, from files it can read through a pipe and
// from files it cannot (then made afresh), nothing (and no older picture)
// where the video has no picture at 0.5 s, and no child or file left behind
// by one that is never handed its video.
#include "engine/render/prepared_still.h"

#include <gtest/gtest.h>

#include "engine/media/stills.h"
#include "support/capture_media.h"
#include "support/edit_media.h"
#include "support/fake_tools.h"
#include "support/temp_home.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

TEST(PreparedStill, WritesThePictureMakeThumbnailWrites) {
  test::TempDir dir;
  const fs::path made = dir.path() / "made.mp4";
  ASSERT_TRUE(test::make_test_clip(made, {.seconds = 1.5, .width = 360, .height = 640, .rate = 30}));
  struct Case {
    const char* what;
    std::vector<std::string> remux;  // the copy's further output options
  };
  const Case cases[] = {
      {"the header in front, as the renders write it", {"-movflags", "+faststart"}},
      {"no sound", {"-an", "-movflags", "+faststart"}},
      // A pipe cannot seek back to a header at the end: made afresh.
      {"the header at the end", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path video = dir.path() / "video.mp4";
    ASSERT_TRUE(test::remux(made, video, c.remux));
    const fs::path still = dir.path() / "video.jpg";
    PreparedStill prepared(still);
    EXPECT_EQ(prepared.write(video), still);
    ASSERT_TRUE(make_thumbnail(video, dir.path() / "fresh.jpg"));
    const std::string picture = test::read_file(still);
    EXPECT_FALSE(picture.empty());
    EXPECT_TRUE(picture == test::read_file(dir.path() / "fresh.jpg")) << "not the same picture";
    EXPECT_EQ(test::temporary_entries(dir.path(), "output"), std::vector<std::string>{});
  }
}

TEST(PreparedStill, NoPictureAtHalfASecondLeavesNoneUnderTheName) {
  test::TempDir dir;
  const fs::path video = dir.path() / "short.mp4";
  ASSERT_TRUE(test::make_test_clip(video, {.seconds = 0.3}));
  const fs::path still = dir.path() / "short.jpg";
  test::write_file(still, "an older picture");
  PreparedStill prepared(still);
  EXPECT_FALSE(prepared.write(video));
  EXPECT_FALSE(fs::exists(still));
  EXPECT_EQ(test::temporary_entries(dir.path(), "output"), std::vector<std::string>{});
}

TEST(PreparedStill, OneNeverHandedItsVideoLeavesNothing) {
  test::TempDir dir;
  { PreparedStill prepared(dir.path() / "never.jpg"); }
  EXPECT_TRUE(test::no_children_left());
  EXPECT_EQ(test::names_in(dir.path()), std::vector<std::string>{});
}

}  // namespace
}  // namespace kv
