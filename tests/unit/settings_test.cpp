/*
 * Checks how settings are read and repaired, saved as JSON and turned into the page's view, and
 * where the paths below the home folder lie. The tests that load or save make a TempHome first,
 * because settings_path() follows the home folder at the moment of the call. Expected results are
 * whole Settings values that start from the defaults, so the comparison also covers the fields a
 * case does not mention.
 */
#include "desktop/settings.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "desktop/core/paths.h"
#include "support/fake_app_handle.h"
#include "support/temp_home.h"

namespace kv {
namespace {

// Runs the change on a default Settings and returns the result, so that a table row can give its
// expected value in a single expression.
Settings with(auto change) {
  Settings s;
  change(s);
  return s;
}

// The reading table and the saving test both use these two profiles. Their ids, names and order
// are repeated in the JSON texts there, so a change here needs the same change in those texts.
Settings profiles_ab() {
  return with([](Settings& s) { s.profiles = {{"a1b2c3d4e5f6", "Ana"}, {"0123456789ab", "Bea"}}; });
}

// Two outcomes are told apart here. Text that is malformed, repeats a key or has a value of the
// wrong type loses the whole file to the defaults; a value of the right type that is not allowed
// is reset alone. The added "mcp":true shows which one happened: 4294967296 does not fit 32 bits,
// so mcp is lost too, while 4294967295 fits, goes back to 10 and leaves mcp true.
TEST(SettingsFile, ReadAndRepairedAtStartUp) {
  const struct {
    const char* name;
    std::string text;
    Settings expected;
  } cases[] = {
      {"empty file", "", Settings{}},
      {"white space only", " \n\t", Settings{}},
      {"empty object", "{}", Settings{}},
      {"empty array", "[]", Settings{}},
      {"not json", "bufferMinutes=5", Settings{}},
      {"a number", "5", Settings{}},
      {"a string", R"("x")", Settings{}},
      {"null", "null", Settings{}},
      {"buffer out of range, shortcut kept", R"({"bufferMinutes":15,"shortcut":"F8"})",
       with([](Settings& s) { s.shortcut = "F8"; })},
      {"buffer as text makes all defaults",
       R"({"bufferMinutes":"10","profiles":[{"id":"a1b2c3d4e5f6","name":"Ana"}],"mcp":true})", Settings{}},
      {"buffer as float", R"({"bufferMinutes":10.0,"mcp":true})", Settings{}},
      {"negative buffer", R"({"bufferMinutes":-5,"mcp":true})", Settings{}},
      {"buffer beyond u32", R"({"bufferMinutes":4294967296,"mcp":true})", Settings{}},
      {"huge buffer in range repaired", R"({"bufferMinutes":4294967295,"mcp":true})",
       with([](Settings& s) { s.mcp = true; })},
      {"shortcut not text", R"({"shortcut":5,"mcp":true})", Settings{}},
      {"shortcut in wrong case repaired", R"({"shortcut":"f8","chatgpt":true})",
       with([](Settings& s) { s.chatgpt = true; })},
      {"preview repaired", R"({"previewHeight":721,"bufferMinutes":5})",
       with([](Settings& s) { s.buffer_minutes = 5; })},
      {"unknown keys skipped", R"({"theme":{"x":[1,2]},"bufferMinutes":20})",
       with([](Settings& s) { s.buffer_minutes = 20; })},
      {"same key twice", R"({"bufferMinutes":20,"bufferMinutes":5})", Settings{}},
      {"unknown key twice", R"({"x":1,"x":2,"bufferMinutes":20})", Settings{}},
      {"array with null clips folder", "[null, 20]", with([](Settings& s) { s.buffer_minutes = 20; })},
      {"full array", R"(["/v/clips",5,"F9",true,false,[["a1b2c3d4e5f6","Ana"]],"a1b2c3d4e5f6",1080])",
       with([](Settings& s) {
         // In the array form the position picks the field, in the same order in which the keys are
         // saved. The fifth value, false, is the default of chatgpt and so needs no line here. An
         // array may stop early, as "[null, 20]" does, but a ninth value makes the whole file
         // count as defaults.
         s.clips_dir = std::filesystem::path("/v/clips");
         s.buffer_minutes = 5;
         s.shortcut = "F9";
         s.mcp = true;
         s.profiles = {{"a1b2c3d4e5f6", "Ana"}};
         s.active_profile = "a1b2c3d4e5f6";
         s.preview_height = 1080;
       })},
      {"nine values", R"([null,20,"F8",false,false,[],"",720,1])", Settings{}},
      {"profiles as objects and pairs, extra keys ignored",
       R"({"profiles":[{"name":"Ana","id":"a1b2c3d4e5f6","color":"red"},["0123456789ab","Bea"]]})", profiles_ab()},
      {"profile without name", R"({"profiles":[{"id":"a1b2c3d4e5f6"}],"mcp":true})", Settings{}},
      {"profile with a key twice", R"({"profiles":[{"id":"a","id":"b","name":"x"}],"mcp":true})", Settings{}},
      {"profile pair of three", R"({"profiles":[["a","b","c"]],"mcp":true})", Settings{}},
      {"profiles null", R"({"profiles":null,"mcp":true})", Settings{}},
      {"active profile kept unchecked", R"({"activeProfile":"ffffffffffff"})",
       with([](Settings& s) { s.active_profile = "ffffffffffff"; })},
      {"clips folder null", R"({"clipsDir":null,"previewHeight":480})",
       with([](Settings& s) { s.preview_height = 480; })},
      {"trailing garbage", R"({"mcp":true} x)", Settings{}},
      {"not UTF-8", "{\"activeProfile\":\"\xFF\"}", Settings{}},
      // The folder panel's checks hold for a folder written into the file:
      // one that holds the data folder, or a relative one, is the default.
      {"clips folder at the root", R"({"clipsDir":"/","mcp":true})", with([](Settings& s) { s.mcp = true; })},
      {"clips folder at home", R"({"clipsDir":"HOME","mcp":true})", with([](Settings& s) { s.mcp = true; })},
      {"clips folder above home", R"({"clipsDir":"HOME/..","mcp":true})", with([](Settings& s) { s.mcp = true; })},
      {"clips folder in the data folder",
       R"({"clipsDir":"HOME/Library/Application Support/com.kestravo.desktop/x/.."})", Settings{}},
      {"relative clips folder", R"({"clipsDir":"clips","mcp":true})", with([](Settings& s) { s.mcp = true; })},
      {"clips folder beside the data folder kept", R"({"clipsDir":"HOME/Library/clips"})",
       with([](Settings& s) { s.clips_dir = std::filesystem::path("HOME/Library/clips"); })},
  };
  for (const auto& c : cases) {
    // Made before settings_path() is called and anew for every case, so no case reads the file of
    // the one before.
    test::TempHome home;
    // "HOME" stands for this test's home folder.
    const auto at_home = [&](std::string text) {
      // Replaces the first "HOME" only, which is enough as no text in the table holds two. The
      // real folder is known only once the TempHome exists, so the table cannot spell it out.
      if (auto at = text.find("HOME"); at != std::string::npos) text.replace(at, 4, home.path().string());
      return text;
    };
    test::write_file(settings_path(), at_home(c.text));
    // A copy, because the table is const and the expected folder still needs its "HOME" replaced.
    Settings expected = c.expected;
    // Most rows expect no folder, and an empty optional must not be dereferenced. "/v/clips" has
    // no "HOME" in it and passes through unchanged.
    if (expected.clips_dir) expected.clips_dir = at_home(expected.clips_dir->string());
    EXPECT_EQ(load_settings(), expected) << c.name;
  }
}

// Repair happens in memory only: 15 is loaded as 10 and "nope" as the default shortcut, yet the
// file keeps its bytes. The double space and the final line feed in the text would not survive a
// rewrite by save_settings().
TEST(SettingsFile, StartUpLeavesTheFileAsItIs) {
  test::TempHome home;
  const std::string text = "{\"bufferMinutes\":15,  \"shortcut\":\"nope\"}\n";
  test::write_file(settings_path(), text);
  struct stat before {};
  ASSERT_EQ(stat(settings_path().c_str(), &before), 0);
  Settings s = load_settings();
  EXPECT_EQ(s.buffer_minutes, 10u);
  EXPECT_EQ(s.shortcut, "Control+Alt+KeyC");
  EXPECT_EQ(test::read_file(settings_path()), text);
  // Equal text alone would not show a rewrite with the same content. Writing in place moves the
  // modification time, and putting a new file in its place changes the inode.
  struct stat after {};
  ASSERT_EQ(stat(settings_path().c_str(), &after), 0);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
  EXPECT_EQ(before.st_ino, after.st_ino);
}

// Opening a FIFO for reading normally blocks until someone opens it for writing, which would hang
// the start. load_settings() has to return and treat the FIFO like an unusable file.
TEST(SettingsFile, AFifoInPlaceOfTheFileGivesTheDefaultsWithoutWaiting) {
  test::TempHome home;
  // Starts at 20, not at the defaults, so the last check can only pass if load_settings() really
  // returned and assigned its result.
  Settings loaded = with([](Settings& s) { s.buffer_minutes = 20; });
  EXPECT_TRUE(test::returns_despite_fifo(settings_path(), [&] { loaded = load_settings(); }))
      << "start-up waited for a writer on settings.json";
  EXPECT_EQ(loaded, Settings{});
}

// Reading must not create the data folder as a side effect, so the folder is checked and not just
// the file.
TEST(SettingsFile, MissingFileGivesDefaultsAndCreatesNothing) {
  test::TempHome home;
  EXPECT_EQ(load_settings(), Settings{});
  EXPECT_FALSE(std::filesystem::exists(app_data_dir()));
}

// Pins the exact bytes: key order, two spaces per level and no line feed at the end. A new or
// moved settings field changes this text.
TEST(SettingsFile, SavedPrettyInMemberOrder) {
  test::TempHome home;
  Settings s = profiles_ab();
  // An absolute folder that does not hold the data folder. A relative one would be reset on
  // loading and break the round trip at the end of this test.
  s.clips_dir = std::filesystem::path("/media/clips");
  s.active_profile = "0123456789ab";
  ASSERT_TRUE(save_settings(s).has_value());
  EXPECT_EQ(test::read_file(home.data_dir() / "settings.json"),
            "{\n"
            "  \"clipsDir\": \"/media/clips\",\n"
            "  \"bufferMinutes\": 10,\n"
            "  \"shortcut\": \"Control+Alt+KeyC\",\n"
            "  \"mcp\": false,\n"
            "  \"chatgpt\": false,\n"
            "  \"profiles\": [\n"
            "    {\n"
            "      \"id\": \"a1b2c3d4e5f6\",\n"
            "      \"name\": \"Ana\"\n"
            "    },\n"
            "    {\n"
            "      \"id\": \"0123456789ab\",\n"
            "      \"name\": \"Bea\"\n"
            "    }\n"
            "  ],\n"
            "  \"activeProfile\": \"0123456789ab\",\n"
            "  \"previewHeight\": 720\n"
            "}");
  EXPECT_EQ(load_settings(), s);
}

// An unset folder is written as null and an empty list as [], so both keys stay in the file
// instead of being left out.
TEST(SettingsFile, DefaultsSavedWithNullFolderAndEmptyList) {
  test::TempHome home;
  ASSERT_TRUE(save_settings(Settings{}).has_value());
  std::string text = test::read_file(home.data_dir() / "settings.json");
  EXPECT_NE(text.find("\"clipsDir\": null,\n"), std::string::npos);
  EXPECT_NE(text.find("\"profiles\": [],\n"), std::string::npos);
  EXPECT_EQ(text.back(), '}');
}

TEST(SettingsFile, SaveFailuresAnswerText) {
  test::TempHome home;
  Settings s;
  // The byte 0xFF never occurs in UTF-8, so this path cannot become JSON text.
  s.clips_dir = std::filesystem::path("/clips/\xFF");
  auto bad_path = save_settings(s);
  ASSERT_FALSE(bad_path.has_value());
  EXPECT_EQ(bad_path.error(), "path contains invalid UTF-8 characters");
  // The path is refused before anything is made on disk; a failed save leaves no empty data folder
  // behind.
  EXPECT_FALSE(std::filesystem::exists(home.data_dir()));

  // The data folder's place is taken by a file.
  test::write_file(home.path() / "Library" / "Application Support", "x");
  auto blocked = save_settings(Settings{});
  ASSERT_FALSE(blocked.has_value());
  EXPECT_FALSE(blocked.error().empty());

  // A bare relative file name gets the same answer that captions_model_path() gives when HOME is
  // not set.
  EXPECT_EQ(save_settings_to(Settings{}, "settings.json").error(), "sin carpeta de datos");
}

// The view resolves what Settings leaves open: with no clips folder chosen it shows the default
// one, and the autostart state comes from the app handle, not from the settings.
TEST(SettingsView, ShowsTheFolderInUseAndTheChoices) {
  test::TempHome home;
  test::FakeAppHandle app;
  Settings s;
  s.buffer_minutes = 20;
  // Goes into the expected JSON unescaped, so the temporary path must not contain a quote or a
  // backslash.
  std::string expected_folder = (home.path() / "Movies" / "KESTRAVO").string();
  EXPECT_EQ(write_settings_view(settings_view(app, s)),
            R"({"clipsDir":")" + expected_folder +
                R"(","bufferMinutes":20,"bufferChoices":[5,10,20],"shortcut":"Control+Alt+KeyC",)"
                R"("shortcutChoices":["Control+Alt+KeyC","Control+Shift+KeyC","F8","F9","F10"],)"
                R"("autostart":false,"previewHeight":720,"previewChoices":[480,720,1080]})");

  // Unlike saving, showing does not fail on bytes that are not UTF-8: 0xFF comes out as U+FFFD,
  // which is EF BF BD in UTF-8.
  s.clips_dir = std::filesystem::path("/otra/\xFF");
  app.set_autostart_state(true);
  SettingsView view = settings_view(app, s);
  EXPECT_EQ(view.clips_dir, "/otra/\xEF\xBF\xBD");
  EXPECT_TRUE(view.autostart);

  // An autostart query that fails is shown as off. The state was true just before, so a value
  // remembered from the earlier call would be noticed.
  app.set_autostart_state(std::unexpected("no service"));
  EXPECT_FALSE(settings_view(app, s).autostart);
}

// The two folders treat a missing HOME differently: the clips folder falls back to USERPROFILE,
// while the data folder does not and becomes a relative path.
TEST(Paths, FollowHomeAndKeepTheirShape) {
  {
    // Both variables are set, which shows that HOME wins over USERPROFILE.
    test::ScopedEnv home("HOME", "/h");
    test::ScopedEnv profile("USERPROFILE", "/w");
    EXPECT_EQ(app_data_dir(), "/h/Library/Application Support/com.kestravo.desktop");
    EXPECT_EQ(default_clips_dir(), "/h/Movies/KESTRAVO");
    EXPECT_EQ(settings_path(), "/h/Library/Application Support/com.kestravo.desktop/settings.json");
  }
  {
    test::ScopedEnv home("HOME", std::nullopt);
    test::ScopedEnv profile("USERPROFILE", "/w");
    EXPECT_EQ(app_data_dir(), "Library/Application Support/com.kestravo.desktop");
    EXPECT_EQ(default_clips_dir(), "/w/Movies/KESTRAVO");
  }
  {
    // Only an unset HOME leads to the fallback. An empty one is used as it is, so "/w" is ignored
    // and the result is relative.
    test::ScopedEnv home("HOME", "");
    test::ScopedEnv profile("USERPROFILE", "/w");
    EXPECT_EQ(default_clips_dir(), "Movies/KESTRAVO");  // set but empty still counts
  }
  {
    test::ScopedEnv home("HOME", std::nullopt);
    test::ScopedEnv profile("USERPROFILE", std::nullopt);
    EXPECT_EQ(default_clips_dir(), "Movies/KESTRAVO");
  }
}

// A folder counts as within itself, and a slash at the end of the outer path makes no difference.
// Comparing plain text prefixes would wrongly accept "/h/Movies/KESTRAVO-old/a.mp4" in
// "/h/Movies/KESTRAVO".
TEST(Paths, WithinComparesWholeComponents) {
  struct Case {
    const char* inner;
    const char* outer;
    bool within;
  } cases[] = {
      {"/h/Movies/KESTRAVO/a.mp4", "/h/Movies/KESTRAVO", true},
      {"/h/Movies/KESTRAVO", "/h/Movies/KESTRAVO/", true},
      {"/h/Library/data", "/h/", true},
      {"/h/Library/data", "/", true},
      {"/h/Movies/KESTRAVO-old/a.mp4", "/h/Movies/KESTRAVO", false},
      {"/h/Movies/KESTRAVOa.mp4", "/h/Movies/KESTRAVO", false},
      {"/h/Movies", "/h/Movies/KESTRAVO", false},
      {"h/Movies/KESTRAVO/a.mp4", "/h/Movies/KESTRAVO", false},
  };
  for (const Case& c : cases) EXPECT_EQ(path_within(c.inner, c.outer), c.within) << c.inner << " in " << c.outer;
}

}  // namespace
}  // namespace kv
