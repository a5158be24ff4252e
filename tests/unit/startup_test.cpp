/*
 * Checks what happens at start-up before any window matters: spotting the bridge switch, extending
 * PATH and building the app state from the settings file. build_app_state() loads and repairs the
 * settings, picks the clips folder and tries to create it, but leaves the settings file as it
 * found it. The state tests therefore set up a TempHome and the file first, then look at both the
 * state and the disk.
 */
#include "desktop/startup.h"

#include <gtest/gtest.h>

#include "desktop/app_state.h"
#include "desktop/core/paths.h"
#include "support/temp_home.h"

namespace kv {
namespace {

// The whole argument must match, with no trimming, no case folding and no "=value" form. The last
// case passes a count of 0, where the argument pointer may be null and must not be read.
TEST(Startup, BridgeSwitchAnywhereByteForByte) {
  const struct {
    std::vector<const char*> argv;
    bool bridge;
  } cases[] = {
      {{"/opt/kestravo/kestravo"}, false},
      {{"/opt/kestravo/kestravo", "--mcp-stdio"}, true},
      {{"--mcp-stdio"}, true},  // the program path counts too
      {{"kestravo", "--mcp-stdio", "--automation"}, true},
      {{"kestravo", "-v", "x", "--mcp-stdio"}, true},
      {{"kestravo", "--mcp-stdio=1"}, false},
      {{"kestravo", "--MCP-STDIO"}, false},
      {{"kestravo", " --mcp-stdio"}, false},
      {{"kestravo", "--mcp-std"}, false},
      {{}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(has_mcp_stdio_switch(static_cast<int>(c.argv.size()), c.argv.data()), c.bridge)
        << (c.argv.empty() ? "" : c.argv.back());
}

// An unset PATH and one that is not valid UTF-8 give the same result: the prefix alone, ending in
// its colon.
TEST(Startup, SearchPathGetsThePrefix) {
  {
    test::ScopedEnv path("PATH", "/usr/bin:/bin");
    prepend_search_path();
    EXPECT_STREQ(std::getenv("PATH"), "/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin");
  }
  {
    test::ScopedEnv path("PATH", std::nullopt);
    prepend_search_path();
    EXPECT_STREQ(std::getenv("PATH"), "/opt/homebrew/bin:/usr/local/bin:");
  }
  {
    test::ScopedEnv path("PATH", "/bad\xFF");
    prepend_search_path();
    EXPECT_STREQ(std::getenv("PATH"), "/opt/homebrew/bin:/usr/local/bin:");
  }
}

// The buffer of 15 is not a choice and becomes 10 in the state, while "F8" is valid and stays. The
// file still says 15 afterwards.
TEST(Startup, StateFromRepairedSettingsWithoutWritingThem) {
  test::TempHome home;
  const std::string text = R"({"bufferMinutes":15,"shortcut":"F8","activeProfile":"a1b2c3d4e5f6"})";
  test::write_file(settings_path(), text);
  auto state = build_app_state();
  EXPECT_EQ(state->settings.buffer_minutes, 10u);
  EXPECT_EQ(state->settings.shortcut, "F8");
  EXPECT_EQ(state->clips_root, home.clips_dir());
  // With no folder configured, building the state creates the default clips folder.
  EXPECT_TRUE(std::filesystem::is_directory(home.clips_dir()));
  EXPECT_EQ(state->next_stream_id.load(), 1u);
  EXPECT_TRUE(state->auto_clips.load());
  EXPECT_EQ(test::read_file(settings_path()), text);
}

TEST(Startup, NoSettingsFileStaysWithoutOne) {
  test::TempHome home;
  auto state = build_app_state();
  EXPECT_EQ(state->settings, Settings{});
  EXPECT_FALSE(std::filesystem::exists(settings_path()));
}

TEST(Startup, AClipsFolderThatWouldExposeTheDataFolderIsNotUsed) {
  // The folder is admitted to the asset route at start-up: "/" would let the
  // page read /etc/passwd and secrets.json.
  for (const char* folder : {"/", "/etc/..", "relative/clips"}) {
    // Names the folder in every failure message of this round, as the checks below do not show it.
    SCOPED_TRACE(folder);
    test::TempHome home;
    test::write_file(settings_path(), R"({"clipsDir":")" + std::string(folder) + R"("})");
    auto state = build_app_state();
    EXPECT_EQ(state->clips_root, home.clips_dir());
    // The rejected folder is also cleared from the settings, so later code that reads them does
    // not pick it up again.
    EXPECT_FALSE(state->settings.clips_dir);
  }
}

// A regular file stands where the parent folder should be, so creating the folder fails. The state
// is built all the same and keeps the configured folder as its root instead of switching to the
// default.
TEST(Startup, ConfiguredClipsFolderThatCannotBeMadeDoesNotStopTheStart) {
  test::TempHome home;
  test::write_file(home.path() / "blocker", "a file, not a folder");
  const std::string folder = (home.path() / "blocker" / "clips").string();
  test::write_file(settings_path(), R"({"clipsDir":")" + folder + R"("})");
  auto state = build_app_state();
  EXPECT_EQ(state->clips_root, folder);
  EXPECT_FALSE(std::filesystem::exists(folder));
}

}  // namespace
}  // namespace kv
