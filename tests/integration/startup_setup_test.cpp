/*
 * Runs setup_app on a fake app handle and a temporary home, then checks what it leaves behind: the
 * shortcut, the asset folder, the selected profile and mcp.json. One test starts from a saved
 * settings file, the other from none and with the shortcut and the folder refused. Neither may
 * send the window an event.
 */
#include <gtest/gtest.h>

#include "desktop/app_state.h"
#include "desktop/core/paths.h"
#include "desktop/current_profile.h"
#include "desktop/mcp/connector.h"
#include "desktop/mcp/mcp_file.h"
#include "desktop/startup.h"
#include "support/fake_app_handle.h"
#include "support/temp_home.h"

// setup_app starts the yt-dlp warm-up, a child process: these run with the
// integration tests.
namespace kv {
namespace {

TEST(StartupSetup, RegistersAdmitsAndSelects) {
  test::TempHome home;
  test::write_file(settings_path(), R"({"shortcut":"F9","activeProfile":"0123456789ab","mcp":true})");
  auto state = build_app_state();
  test::FakeAppHandle app;
  setup_app(*state, app);
  EXPECT_EQ(app.registered_shortcuts(), std::vector<std::string>{"F9"});
  EXPECT_EQ(app.asset_folders(), std::vector<std::filesystem::path>{home.clips_dir()});
  EXPECT_EQ(current_profile_id(), "0123456789ab");
  EXPECT_TRUE(app.events().empty());
  // The connector was switched on: mcp.json names its port.
  auto announced = read_mcp_file(mcp_file_path());
  ASSERT_TRUE(announced);
  EXPECT_EQ(announced->port, process_connector().port());
  // The selected profile is reached without the state object, so it would outlast this test unless
  // reset here.
  set_current_profile("");
}

TEST(StartupSetup, GoesOnWhenTheShortcutAndTheAssetRouteFail) {
  test::TempHome home;
  auto state = build_app_state();
  test::FakeAppHandle app;
  app.refuse_shortcut("Control+Alt+KeyC");
  app.fail_asset_folders("scope refused");
  // A selection left from earlier: setup has to replace it even with no settings file to name
  // another.
  set_current_profile("stale");
  setup_app(*state, app);
  EXPECT_TRUE(app.registered_shortcuts().empty());
  EXPECT_EQ(current_profile_id(), "");
  EXPECT_TRUE(app.events().empty());
  EXPECT_FALSE(std::filesystem::exists(settings_path()));
  EXPECT_FALSE(std::filesystem::exists(mcp_file_path()));
}

}  // namespace
}  // namespace kv
