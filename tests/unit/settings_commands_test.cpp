// The settings and profile commands through the dispatcher, with a fake
// window: each refusal text, what reaches settings.json, and what a refusal
// leaves untouched.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop/app_state.h"
#include "desktop/clips/clip_folders.h"
#include "desktop/core/paths.h"
#include "desktop/current_profile.h"
#include "support/command_harness.h"
#include "support/fake_app_handle.h"
#include "support/temp_home.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

// Runs commands by name against a temporary home and a fake window. The home is declared first, so
// it is in place before the state is built and outlives it. The current profile is shared by the
// whole process, so it is cleared before and after each test; otherwise a switch made in one test
// would change the clips folder seen by the next.
class SettingsCommands : public ::testing::Test {
 protected:
  test::TempHome home;
  test::FakeAppHandle app;
  std::unique_ptr<AppState> state = test::make_test_state();

  SettingsCommands() { set_current_profile(""); }
  ~SettingsCommands() override { set_current_profile(""); }

  test::CommandOutcome call(std::string_view name, std::string args = "{}") {
    return test::invoke_command(*state, app, name, std::move(args));
  }
  fs::path clips_dir_of() { return clips_dir(*state); }
  fs::path settings_file() const { return home.data_dir() / "settings.json"; }
  // Reads the file anew on each call, so a check sees what is on disk now rather than what the
  // state holds in memory.
  nlohmann::json saved() const { return nlohmann::json::parse(test::read_file(settings_file())); }
  // Only for accepted commands: a refusal body is plain text, not JSON, and parsing it would
  // throw. Callers assert ok first.
  nlohmann::json view(const test::CommandOutcome& outcome) const { return nlohmann::json::parse(outcome.body); }
};

TEST_F(SettingsCommands, RefusalsChangeNothing) {
  app.refuse_shortcut("F9", "taken");
  app.fail_set_autostart("no autostart folder");
  // The values sit close to accepted ones: 15 minutes lies between 5 and 20, which other tests
  // use, so the minutes are a fixed choice and not a range, and 721 is one above the valid 720.
  // Shortcuts must match the stored spelling exactly, with the right case, "KeyC" rather than "C",
  // and no spaces. F9 is well formed and fails only because the window refuses it.
  const struct {
    const char* command;
    const char* args;
    const char* text;
  } cases[] = {
      {"settings_set_buffer", R"({"minutes":15})", "Duración no válida"},
      {"settings_set_buffer", R"({"minutes":0})", "Duración no válida"},
      {"settings_set_preview", R"({"height":721})", "Calidad no válida"},
      {"settings_set_shortcut", R"({"shortcut":"f8"})", "Atajo no válido"},
      {"settings_set_shortcut", R"({"shortcut":"Control+Alt+C"})", "Atajo no válido"},
      {"settings_set_shortcut", R"({"shortcut":" F8"})", "Atajo no válido"},
      {"settings_set_shortcut", R"({"shortcut":"F9"})", "Ese atajo ya lo usa otro programa. Elige otro."},
      {"settings_set_autostart", R"({"on":true})", "No pude cambiar el inicio automático: no autostart folder"},
  };
  // A full copy, so the comparison after the loop also catches a change to a field that no case
  // names.
  const Settings before = state->settings;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    auto outcome = call(c.command, c.args);
    ASSERT_TRUE(outcome.answered);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.body, c.text);
  }
  EXPECT_EQ(state->settings, before);
  EXPECT_FALSE(fs::exists(settings_file()));
  // The refused shortcut left the old one registered.
  EXPECT_EQ(app.active_shortcuts(), std::set<std::string>{"Control+Alt+KeyC"});
}

TEST_F(SettingsCommands, AcceptedValuesAreSavedAndAnsweredAsTheView) {
  auto buffer = call("settings_set_buffer", R"({"minutes":20})");
  ASSERT_TRUE(buffer.ok) << buffer.body;
  EXPECT_EQ(view(buffer)["bufferMinutes"], 20);
  EXPECT_EQ(saved()["bufferMinutes"], 20);

  // With the file gone, finding 720 in it afterwards proves that the command wrote it, even though
  // the value did not change.
  fs::remove(settings_file());
  auto preview = call("settings_set_preview", R"({"height":720})");  // the current value: saved again
  ASSERT_TRUE(preview.ok) << preview.body;
  EXPECT_EQ(saved()["previewHeight"], 720);

  // The fake now reports autostart as on. The answer shows that state, but settings.json gets no
  // copy of it that could come to disagree with the system.
  app.set_autostart_state(true);
  auto autostart = call("settings_set_autostart", R"({"on":true})");
  ASSERT_TRUE(autostart.ok) << autostart.body;
  EXPECT_EQ(view(autostart)["autostart"], true);
  EXPECT_FALSE(saved().contains("autostart"));
}

TEST_F(SettingsCommands, ShortcutChangeRegistersTheNewOneAndSavesIt) {
  fs::remove(settings_file());
  // Choosing the shortcut already in use is accepted without touching the registration or the
  // file, unlike the preview height, which is saved again.
  auto same = call("settings_set_shortcut", R"({"shortcut":"Control+Alt+KeyC"})");
  ASSERT_TRUE(same.ok) << same.body;
  EXPECT_TRUE(app.registered_shortcuts().empty());
  EXPECT_TRUE(app.unregistered_shortcuts().empty());
  EXPECT_FALSE(fs::exists(settings_file()));

  ASSERT_TRUE(app.register_shortcut("Control+Alt+KeyC"));  // as start-up does
  auto changed = call("settings_set_shortcut", R"({"shortcut":"F8"})");
  ASSERT_TRUE(changed.ok) << changed.body;
  EXPECT_EQ(view(changed)["shortcut"], "F8");
  EXPECT_EQ(saved()["shortcut"], "F8");
  // Exactly one entry: the new shortcut is active and the old one has been released.
  EXPECT_EQ(app.active_shortcuts(), std::set<std::string>{"F8"});
}

// A save that fails answers its own text and changes nothing: the record in
// memory stays what settings.json holds, the shortcut stays the old one and
// the clips folder in use stays; the next good save writes only its own change.
TEST_F(SettingsCommands, FailedSaveAnswersItsTextAndChangesNothing) {
  ASSERT_TRUE(app.register_shortcut("Control+Alt+KeyC"));
  const fs::path chosen = home.path() / "Otros clips";
  // A folder that would be accepted otherwise, so the pick gets as far as the save.
  app.set_panel_answer(chosen);
  const Settings before = state->settings;
  // A plain file in place of the data folder makes every save fail, whatever the permissions of
  // the user running the test.
  fs::remove_all(home.data_dir());
  test::write_file(home.data_dir(), "a file where the data folder should be");
  // The text comes from a direct save that hits the same obstacle, so the test does not fix the
  // wording. Each command must pass it on unchanged.
  const std::string save_error = save_settings(state->settings).error();
  ASSERT_FALSE(save_error.empty());
  const struct {
    const char* command;
    const char* args;
  } cases[] = {
      {"settings_set_buffer", R"({"minutes":5})"},
      {"settings_set_preview", R"({"height":1080})"},
      {"settings_set_shortcut", R"({"shortcut":"F10"})"},
      {"settings_pick_clips_dir", "{}"},
      {"profile_add", R"({"name":"Ana"})"},
  };
  // All arguments here are valid, so the save is the only step left that can refuse them.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto outcome = call(c.command, c.args);
    ASSERT_TRUE(outcome.answered);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.body, save_error);
  }
  EXPECT_EQ(state->settings.buffer_minutes, before.buffer_minutes);
  EXPECT_EQ(state->settings.preview_height, before.preview_height);
  EXPECT_EQ(state->settings.shortcut, before.shortcut);
  // Neither both shortcuts nor none: after the failed save F10 is not active and the old one is.
  EXPECT_EQ(app.active_shortcuts(), std::set<std::string>{"Control+Alt+KeyC"});
  EXPECT_EQ(state->settings.clips_dir, before.clips_dir);
  EXPECT_TRUE(state->settings.profiles.empty());
  EXPECT_EQ(clips_dir_of(), default_clips_dir());

  // Clears the way so that the next save can make the data folder again.
  fs::remove(home.data_dir());
  auto fixed = call("settings_set_buffer", R"({"minutes":20})");
  ASSERT_TRUE(fixed.ok) << fixed.body;
  EXPECT_EQ(saved()["bufferMinutes"], 20);
  // The whole record is written on each save, so a height of 1080 or a shortcut of F10 left in
  // memory by a failed command would show up here.
  EXPECT_EQ(saved()["previewHeight"], before.preview_height);
  EXPECT_EQ(saved()["shortcut"], before.shortcut);
  // The key may be absent or null; it just must not hold the folder whose save failed.
  EXPECT_FALSE(saved().contains("clipsDir") && saved()["clipsDir"] == chosen.string());
  EXPECT_TRUE(saved()["profiles"].empty());
}

TEST_F(SettingsCommands, PickingTheClipsFolder) {
  const fs::path chosen = home.path() / "Videos" / "Mis clips";

  // Cancelled: the view, nothing written.
  app.set_panel_answer(std::nullopt);
  // Closing the panel without a choice counts as success, not as a refusal.
  auto cancelled = call("settings_pick_clips_dir");
  ASSERT_TRUE(cancelled.ok) << cancelled.body;
  EXPECT_EQ(app.last_panel_title(), "Carpeta para tus clips");
  EXPECT_EQ(app.last_panel_start(), default_clips_dir());
  EXPECT_FALSE(fs::exists(settings_file()));

  // Folders that would admit the data folder to the asset route.
  for (const fs::path& unsafe : {fs::path("/"), home.path(), home.path() / "Library", home.data_dir()}) {
    SCOPED_TRACE(unsafe);
    app.set_panel_answer(unsafe);
    auto refused = call("settings_pick_clips_dir");
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.body, "No puedo usar esa carpeta: contiene los datos privados de KESTRAVO");
  }
  // A file in the way.
  test::write_file(home.path() / "file", "x");
  // The parent is a regular file, so the folder cannot be created and the system's own error text
  // follows the prefix.
  app.set_panel_answer(home.path() / "file" / "clips");
  auto blocked = call("settings_pick_clips_dir");
  EXPECT_FALSE(blocked.ok);
  EXPECT_EQ(blocked.body, "No puedo usar esa carpeta: Not a directory");
  // The asset route refuses it.
  app.fail_asset_folders("scope error");
  app.set_panel_answer(chosen);
  auto not_admitted = call("settings_pick_clips_dir");
  EXPECT_FALSE(not_admitted.ok);
  EXPECT_EQ(not_admitted.body, "scope error");
  // Ends the forced failure. The panel still answers with the chosen folder, so the next pick
  // repeats the same choice and this time succeeds.
  app.fail_asset_folders(std::nullopt);
  // Checked after all the refusals above, so none of them may have written settings, admitted a
  // folder or moved the clips folder.
  EXPECT_FALSE(fs::exists(settings_file()));
  EXPECT_TRUE(app.asset_folders().empty());
  EXPECT_EQ(clips_dir_of(), default_clips_dir());

  auto picked = call("settings_pick_clips_dir");
  ASSERT_TRUE(picked.ok) << picked.body;
  EXPECT_TRUE(fs::is_directory(chosen));
  EXPECT_EQ(view(picked)["clipsDir"], chosen.string());
  EXPECT_EQ(saved()["clipsDir"], chosen.string());
  EXPECT_EQ(app.asset_folders(), std::vector<fs::path>{chosen});
  EXPECT_EQ(clips_dir_of(), chosen);

  // Back to the default folder, however the panel spells it: stored as null.
  for (const fs::path& same : {default_clips_dir(), default_clips_dir() / "", default_clips_dir() / "."}) {
    SCOPED_TRACE(same);
    // The three spellings differ as paths, by a trailing slash or a final dot, but name the same
    // folder. Each must be stored as null, while the view still shows the full default path.
    app.set_panel_answer(same);
    auto back = call("settings_pick_clips_dir");
    ASSERT_TRUE(back.ok) << back.body;
    EXPECT_TRUE(saved()["clipsDir"].is_null());
    EXPECT_EQ(view(back)["clipsDir"], default_clips_dir().string());
  }
}

TEST_F(SettingsCommands, ProfileCommands) {
  auto added = call("profile_add", R"({"name":"  Ana  "})");
  ASSERT_TRUE(added.ok) << added.body;
  // The id is made by the command, so later calls take it from the answer.
  const std::string id = view(added)["list"][0]["id"];
  EXPECT_EQ(view(added)["list"][0]["name"], "Ana");

  // Names are compared without regard to case, so "ANA" clashes with "Ana", and three spaces trim
  // to an empty name. Renaming an unknown id to "Ana" reports the duplicate name, so the name is
  // checked before the id. The empty id is the profile active at this point, which is why removing
  // it asks for a switch first.
  const struct {
    const char* command;
    std::string args;
    const char* text;
  } refusals[] = {
      {"profile_add", R"({"name":"ANA"})", "Ya tienes un cliente con ese nombre"},
      {"profile_add", R"({"name":"   "})", "El nombre del cliente debe tener de 1 a 40 caracteres"},
      {"profile_rename", R"({"id":"ffffffffffff","name":"Luis"})", "Ese cliente ya no existe"},
      {"profile_rename", R"({"id":"ffffffffffff","name":"Ana"})", "Ya tienes un cliente con ese nombre"},
      {"profile_switch", R"({"id":"ffffffffffff"})", "Ese cliente ya no existe"},
      {"profile_remove", R"({"id":""})", "Cambia a otro perfil antes de quitar este cliente"},
      {"profile_remove", R"({"id":"ffffffffffff"})", "Ese cliente ya no existe"},
  };
  // Taken after the first add, so the comparison below shows that no refusal rewrote the file with
  // different content.
  const std::string before = test::read_file(settings_file());
  for (const auto& r : refusals) {
    SCOPED_TRACE(std::string(r.command) + " " + r.args);
    auto outcome = call(r.command, r.args);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.body, r.text);
  }
  EXPECT_EQ(test::read_file(settings_file()), before);

  auto switched = call("profile_switch", R"({"id":")" + id + R"("})");
  ASSERT_TRUE(switched.ok) << switched.body;
  EXPECT_EQ(view(switched)["active"], id);
  auto folder = call("get_clips_dir");
  // Switching moves the clips folder too: it becomes a subfolder named after the profile, not
  // after its id.
  EXPECT_EQ(nlohmann::json::parse(folder.body), (default_clips_dir() / "Clientes" / "Ana").string());
  auto listed = call("profiles_get");
  // Reading the profiles gives the same body as the switch, so both answer with the same view.
  EXPECT_EQ(listed.body, switched.body);
  EXPECT_EQ(view(listed)["max"], 10);
  // This profile is now the active one, so it gets the refusal that the empty id got before the
  // switch.
  EXPECT_EQ(call("profile_remove", R"({"id":")" + id + R"("})").body,
            "Cambia a otro perfil antes de quitar este cliente");
}

}  // namespace
}  // namespace kv
