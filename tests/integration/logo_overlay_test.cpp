// Burning the brand's logo into a copy of a clip, with the real ffmpeg,
// through the command layer.
#include <algorithm>
#include <optional>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "desktop/current_profile.h"
#include "desktop/editing/brand_store.h"
#include "engine/base/child_deadlines.h"
#include "engine/media/probe.h"
#include "support/capture_state.h"
#include "support/command_harness.h"
#include "support/edit_media.h"
#include "support/fake_tools.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

// Both tests go through the apply_brand command, so they check the answer text as well as the
// files. GoogleTest builds a new fixture for each test, and the second one counts on starting
// without a logo.
class LogoOverlay : public ::testing::Test {
 protected:
  test::CaptureState cs;

  test::CommandOutcome apply(const fs::path& clip) {
    return test::invoke_command(cs.state(), cs.app(), "apply_brand",
                                fmt::format(R"({{"path":{}}})", test::json_path(clip)), false,
                                test::kRenderAnswerLimit);
  }
  // Stores a logo of one colour through the brand store.
  void set_logo(int width, int height, std::string_view colour) {
    const fs::path png = cs.tmp() / "logo.png";
    ASSERT_TRUE(test::make_png(png, width, height, colour));
    auto folder = brand_dir();
    ASSERT_TRUE(folder);
    fs::copy_file(png, *folder / "logo.png", fs::copy_options::overwrite_existing);
    // Loading the brand first and changing only its logo keeps the other saved settings as they
    // were.
    Brand brand = brand_load();
    brand.logo = (*folder / "logo.png").string();
    ASSERT_TRUE(brand_save(brand));
  }
};

TEST_F(LogoOverlay, TheLogoSitsInItsCornerAtItsHeightAndNowhereElse) {
  fs::create_directories(cs.clips());
  const fs::path clip = cs.clips() / "clip_1_chat.mp4";
  ASSERT_TRUE(test::make_colour_clip(clip, "black", 1920, 1080, 1, true));
  set_logo(200, 100, "red");

  auto got = apply(clip);
  ASSERT_TRUE(got.ok) << got.body;
  const fs::path branded = cs.clips() / "clip_1_chat_marca.mp4";
  EXPECT_TRUE(got.body.starts_with(fmt::format(R"({{"path":{},"thumbnail":{})", test::json_path(branded),
                                               test::json_path(cs.clips() / "clip_1_chat_marca.jpg"))))
      << got.body;
  EXPECT_EQ(test::stream_kinds(branded), "video,audio");
  // A failed probe turns into 0 by 0, which fails the comparison instead of reading a missing
  // value.
  EXPECT_EQ(probe_size(branded).value_or(std::pair(0u, 0u)), std::pair(1920u, 1080u));

  // 86 pixels high (0.08 of 1080), 172 wide, its right edge 32.4 pixels from
  // the border and its top 32.4 from the top; the overlay rounds positions
  // down to even ones.
  const std::string rgb = test::first_frame_rgb(branded);
  ASSERT_EQ(rgb.size(), 1920u * 1080u * 3u);
  int misplaced = 0;
  for (int y = 0; y < 1080; ++y) {
    for (int x = 0; x < 1920; ++x) {
      const auto* p = reinterpret_cast<const unsigned char*>(rgb.data()) + (static_cast<std::size_t>(y) * 1920 + x) * 3;
      // The limits are loose because lossy encoding shifts colours a little. A pixel between the
      // two is neither red nor black, so it counts as misplaced on either side of the border.
      const bool red = p[0] > 160 && p[1] < 80 && p[2] < 80;
      const bool black = p[0] < 40 && p[1] < 40 && p[2] < 40;
      // Both ends are included. The left edge is 1920 - 32.4 - 172 = 1715.6, rounded down to 1714,
      // so the last column is 1714 + 172 - 1 = 1885; the rows run from 32 to 32 + 86 - 1 = 117.
      const bool inside = x >= 1714 && x <= 1885 && y >= 32 && y <= 117;
      if (inside ? !red : !black) ++misplaced;
    }
  }
  EXPECT_EQ(misplaced, 0);
}

TEST_F(LogoOverlay, NamesNeverClashAndAFailureLeavesNothing) {
  fs::create_directories(cs.clips());
  const fs::path clip = cs.clips() / "clip_1_chat.mp4";
  ASSERT_TRUE(test::make_test_clip(clip, {.seconds = 2, .audio = false}));

  // Without a logo nothing is probed.
  {
    test::FakeTool ffprobe("ffprobe", test::logging_script(cs.tmp() / "probes", std::nullopt));
    auto none = apply(clip);
    EXPECT_FALSE(none.ok);
    EXPECT_EQ(none.body, "Primero sube tu logo en «Marca»");
    EXPECT_FALSE(fs::exists(cs.tmp() / "probes"));
  }
  set_logo(64, 64, "white");
  // This isn't a video; it only has to occupy the first name, and its text shows later that nobody
  // overwrote it.
  test::write_file(cs.clips() / "clip_1_chat_marca.mp4", "earlier result");

  // Two runs at once on the same clip must settle on different names. Each thread writes its own
  // element, so no lock is needed, and the joins come before the reads.
  std::string replies[2];
  std::thread first([&] { replies[0] = apply(clip).body; });
  std::thread second([&] { replies[1] = apply(clip).body; });
  first.join();
  second.join();
  std::vector<std::string> names;
  for (const auto& reply : replies) {
    // The path starts after the 9 characters of {"path":" and ends at the next quote.
    const fs::path branded = reply.substr(9, reply.find('"', 9) - 9);
    names.push_back(branded.filename().string());
    EXPECT_EQ(test::stream_kinds(branded), "video") << reply;  // no sound in, none out
    EXPECT_NEAR(probe_duration(branded).value_or(0), 2, 0.1) << reply;
  }
  // Either run may get either name, so the order is removed before comparing.
  std::ranges::sort(names);
  EXPECT_EQ(names, (std::vector<std::string>{"clip_1_chat_marca2.mp4", "clip_1_chat_marca3.mp4"}));
  EXPECT_EQ(test::read_file(cs.clips() / "clip_1_chat_marca.mp4"), "earlier result");

  // Taken after the successful runs, so whatever a failed one leaves behind shows up as a
  // difference at the end.
  const auto before = test::names_in(cs.clips());
  const fs::path pid_file = cs.tmp() / "ffmpeg.pid";
  const struct {
    std::string script;
    std::string answer;
    bool hangs;
  } failures[] = {
      {"echo 'Error while filtering' >&2\nexit 1", "No pude poner la marca: libx264 failed: Error while filtering",
       false},
      // One that never writes its output is ended, not waited for.
      {test::hanging_script(pid_file), "No pude poner la marca: ffmpeg stalled", true},
  };
  for (const auto& f : failures) {
    test::FakeTool ffmpeg("ffmpeg", f.script);
    std::optional<ScopedStallLimit> stall;
    if (f.hangs) stall.emplace(std::chrono::milliseconds(300));
    auto failed = apply(clip);
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.body, f.answer);
  }
  // The script recorded its process id, so this proves the hung process was really ended and not
  // just given up on.
  auto hung = test::wait_for_pid(pid_file);
  ASSERT_TRUE(hung);
  EXPECT_TRUE(test::process_gone(*hung));
  // A file with sound only has no picture size to scale the logo by. It's made after the listing
  // was taken, so it has to go before the folder is compared.
  const fs::path song = cs.clips() / "sound_only.m4a";
  ASSERT_TRUE(test::make_song(song, 1));
  EXPECT_EQ(apply(song).body, "No pude poner la marca: could not read the video size");
  fs::remove(song);
  EXPECT_EQ(test::names_in(cs.clips()), before);
}

}  // namespace
}  // namespace kv
