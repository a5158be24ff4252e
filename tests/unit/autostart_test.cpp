/*
 * Checks the login autostart entry against a temporary HOME: where its path points, what switching
 * it on and off leaves on disk, and whether its Exec line parses back to the executable's path.
 * The last test builds the entry text in memory, while the others go through the environment
 * variables that pick the folder.
 */
#include "shell/autostart.h"

#include <glib.h>

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace kv::shell {
namespace {

namespace fs = std::filesystem;

TEST(Autostart, TheEntryFollowsXdgConfigHome) {
  test::TempHome home;
  EXPECT_EQ(autostart_entry_path(), home.path() / ".config/autostart/com.kestravo.desktop.desktop");
  {
    test::ScopedEnv config("XDG_CONFIG_HOME", (home.path() / "cfg").string());
    EXPECT_EQ(autostart_entry_path(), home.path() / "cfg/autostart/com.kestravo.desktop.desktop");
  }
  // An empty or relative XDG_CONFIG_HOME counts as unset, so the path falls back to .config under
  // HOME.
  for (const char* ignored : {"", "relative/cfg"}) {
    test::ScopedEnv config("XDG_CONFIG_HOME", ignored);
    EXPECT_EQ(autostart_entry_path(), home.path() / ".config/autostart/com.kestravo.desktop.desktop") << ignored;
  }
}

TEST(Autostart, SwitchingOnWritesTheEntryAndOffRemovesIt) {
  test::TempHome home;
  {
    test::ScopedEnv config("XDG_CONFIG_HOME", (home.path() / "fresh").string());  // no autostart folder yet
    EXPECT_EQ(autostart_enabled(), false);
    ASSERT_TRUE(set_autostart(true, "/opt/kestravo/kestravo").has_value());
    EXPECT_EQ(autostart_enabled(), true);
    std::string entry = test::read_file(autostart_entry_path());
    EXPECT_TRUE(entry.starts_with("[Desktop Entry]\n"));
    EXPECT_NE(entry.find("\nExec=/opt/kestravo/kestravo\n"), std::string::npos);
    EXPECT_EQ(fs::status(autostart_entry_path()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    ASSERT_TRUE(set_autostart(false, "/opt/kestravo/kestravo").has_value());
    EXPECT_EQ(autostart_enabled(), false);
    // Removing an entry that is already gone counts as success, so callers need not ask first.
    EXPECT_TRUE(set_autostart(false, "/opt/kestravo/kestravo").has_value());  // already off
  }
}

// The Exec line must give back exactly the executable's path when a desktop
// session parses it (string unescaping, "%%", then shell-like quoting).
TEST(Autostart, TheExecLineSurvivesTheDesktopParser) {
  for (const char* executable : {"/opt/kestravo/kestravo", "/home/ana/Mis Apps/kestravo", "/tmp/a\"b$c`d\\e/kestravo",
                                 "/tmp/100%/k;estravo", "/tmp/tab\there/kestravo"}) {
    std::string entry = autostart_entry(executable);
    GKeyFile* file = g_key_file_new();
    ASSERT_TRUE(g_key_file_load_from_data(file, entry.data(), entry.size(), G_KEY_FILE_NONE, nullptr)) << executable;
    // This call undoes the first layer, the key file's own string escapes, so the loop below sees
    // real backslashes and tabs.
    gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
    ASSERT_NE(exec, nullptr);
    std::string line = exec;
    g_free(exec);
    g_key_file_free(file);
    std::string expanded;
    for (std::size_t i = 0; i < line.size(); ++i) {
      expanded += line[i];
      // Skips the second sign of a pair, so "/tmp/100%%/x" becomes "/tmp/100%/x".
      if (line[i] == '%' && i + 1 < line.size() && line[i + 1] == '%') ++i;
    }
    gchar** argv = nullptr;
    gint argc = 0;
    ASSERT_TRUE(g_shell_parse_argv(expanded.c_str(), &argc, &argv, nullptr)) << executable;
    // One argument proves that spaces and semicolons in the path were quoted and did not split it.
    ASSERT_EQ(argc, 1) << executable;
    EXPECT_EQ(std::string(argv[0]), executable);
    g_strfreev(argv);
  }
}

}  // namespace
}  // namespace kv::shell
