// The executable's start-up decisions that need no display.
#include <gtest/gtest.h>

#include "engine/base/process.h"
#include "support/temp_home.h"

namespace kv {
namespace {

using namespace std::chrono_literals;

// Starts the built application as a child process with no display in its environment and reads how
// it ended and what it wrote to its error output. One test expects the fatal start-up message, the
// other expects that message to be absent when the assistant switch is given.
const std::string kApp = KV_BINARY_DIR "/kestravo";

TEST(Executable, WithoutADisplayEndsWithTheFatalMessage) {
  test::TempHome home;
  test::ScopedEnv display("DISPLAY", std::nullopt);
  // Both variables have to go: with either one left, GTK could still find a display on a
  // developer's desktop.
  test::ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
  RunOptions options;
  options.deadline = 60s;
  auto out = run({kApp}, options);
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_TRUE(out->status.exited);
  EXPECT_NE(out->status.code, 0);
  EXPECT_TRUE(out->err.starts_with("error while running KESTRAVO: ")) << out->err;
}

TEST(Executable, TheAssistantSwitchNeverOpensTheWindow) {
  test::TempHome home;
  test::ScopedEnv display("DISPLAY", std::nullopt);
  test::ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
  RunOptions options;
  options.deadline = 60s;
  // The second command line has the switch after another option and before a stray word, so its
  // position must not matter.
  for (const auto& argv : {std::vector<std::string>{kApp, "--mcp-stdio"},
                           std::vector<std::string>{kApp, "--automation", "--mcp-stdio", "x"}}) {
    auto out = run(argv, options);
    ASSERT_TRUE(out.has_value()) << out.error();
    EXPECT_EQ(out->err.find("error while running KESTRAVO"), std::string::npos) << out->err;
  }
}

}  // namespace
}  // namespace kv
