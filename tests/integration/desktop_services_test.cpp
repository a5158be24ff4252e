// The desktop services of the real application handle that need no window:
// the browser, the file manager and the Trash.
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "shell/gtk_app_handle.h"
#include "support/fake_tools.h"
#include "support/required_tools.h"
#include "support/temp_home.h"
#include "support/wait_until.h"

namespace kv::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class DesktopServices : public ::testing::Test {
 protected:
  DesktopServices()
      : handle_(bridge_, std::make_shared<AssetScope>(std::vector<fs::path>{}, home_.data_dir()), "/bin/true"),
        path_("PATH", (bin_.path().string() + ":/usr/bin:/bin")),
        // No session bus: the file manager cannot be asked over D-Bus.
        bus_("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (bin_.path() / "no-bus").string()) {}

  // A stand-in xdg-open that records its process id and its arguments.
  void fake_xdg_open() {
    test::write_script(bin_.path() / "xdg-open", fmt::format("echo $$ >> {}\n{}", test::shell_quote(pids().native()),
                                                             test::logging_script(log(), std::nullopt, 0)));
  }
  fs::path log() const { return bin_.path() / "calls.log"; }
  fs::path pids() const { return bin_.path() / "pids"; }

  // The one call the stand-in received, once its record is whole (the line
  // ends) and the stand-in has ended and been reaped.
  std::vector<std::string> the_call() {
    EXPECT_TRUE(test::wait_until([&] { return test::read_file(log()).ends_with('\n'); }, 10s));
    auto calls = test::logged_calls(log());
    EXPECT_EQ(calls.size(), 1u);
    std::string pid_text = test::read_file(pids());
    EXPECT_FALSE(pid_text.empty());
    if (!pid_text.empty()) {
      EXPECT_TRUE(test::process_gone(std::stoi(pid_text))) << "the child was not reaped";
    }
    return calls.empty() ? std::vector<std::string>{} : calls.front();
  }

  test::TempHome home_;
  test::TempDir bin_;
  Bridge bridge_;
  GtkAppHandle handle_;
  test::ScopedEnv path_;
  test::ScopedEnv bus_;
};

TEST_F(DesktopServices, OpensALinkWithXdgOpenAndReapsIt) {
  fake_xdg_open();
  const std::string link = "https://youtu.be/abc?t=1&x='y' $(touch pwned)";
  ASSERT_TRUE(handle_.open_in_browser(link).has_value());
  EXPECT_EQ(the_call(), std::vector<std::string>{link});
  EXPECT_FALSE(fs::exists(bin_.path() / "pwned"));
}

TEST_F(DesktopServices, AMissingXdgOpenIsAnError) {
  test::ScopedEnv path("PATH", bin_.path().string());
  auto opened = handle_.open_in_browser("https://youtu.be/abc");
  ASSERT_FALSE(opened.has_value());
  EXPECT_FALSE(opened.error().empty());
}

TEST_F(DesktopServices, RevealsAFileByOpeningItsFolderWithoutAFileManagerService) {
  fake_xdg_open();
  fs::path clip = home_.clips_dir() / "clip 1.mp4";
  test::write_file(clip, "x");
  ASSERT_TRUE(handle_.reveal_in_file_manager(clip).has_value());
  EXPECT_EQ(the_call(), std::vector<std::string>{home_.clips_dir().string()});
}

TEST_F(DesktopServices, MovesAFileToTheUsersTrash) {
  fs::path clip = home_.clips_dir() / "clip_1_30s.mp4";
  test::write_file(clip, "x");
  auto moved = handle_.move_to_trash(clip);
  if (!moved && moved.error().find("not supported") != std::string::npos)
    KV_SKIP_UNLESS_TOOLS_REQUIRED("no Trash on this file system: " << moved.error());
  ASSERT_TRUE(moved.has_value()) << moved.error();
  EXPECT_FALSE(fs::exists(clip));
  EXPECT_TRUE(fs::exists(home_.path() / ".local/share/Trash/files/clip_1_30s.mp4"));

  auto again = handle_.move_to_trash(clip);
  ASSERT_FALSE(again.has_value());
  EXPECT_FALSE(again.error().empty());
}

TEST_F(DesktopServices, ShortcutsAreRefusedWithoutAnX11Display) {
  // No display is open in this process, as on a Wayland session: the
  // application then runs without its clip shortcut.
  for (const char* shortcut : {"Control+Alt+KeyC", "F8", "Control+Alt+C"}) {
    auto registered = handle_.register_shortcut(shortcut);
    ASSERT_FALSE(registered.has_value()) << shortcut;
    EXPECT_FALSE(registered.error().empty()) << shortcut;
  }
  handle_.unregister_shortcut("Control+Alt+KeyC");  // never registered: nothing happens
}

TEST_F(DesktopServices, RestartRunsTheExecutableAgainWithTheArguments) {
  fake_xdg_open();  // any recording script serves as the executable
  GtkAppHandle handle(bridge_, std::make_shared<AssetScope>(std::vector<fs::path>{}, home_.data_dir()),
                      bin_.path() / "xdg-open");
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    handle.restart({"--after-update", "dos palabras"});
    _exit(99);  // only reached when the executable could not be started
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(test::logged_calls(log()), (std::vector<std::vector<std::string>>{{"--after-update", "dos palabras"}}));
  // The same process went on as the executable: its process id stayed.
  EXPECT_EQ(std::stoi(test::read_file(pids())), child);

  GtkAppHandle missing(bridge_, std::make_shared<AssetScope>(std::vector<fs::path>{}, home_.data_dir()),
                       bin_.path() / "none");
  auto failed = missing.restart({});
  ASSERT_FALSE(failed.has_value());
  EXPECT_FALSE(failed.error().empty());
}

}  // namespace
}  // namespace kv::shell
