/*
 * Reads and changes the settings record, along with the system state tied to it: the global
 * shortcut, autostart and the clips folder. Simple values go through change_setting, while the
 * shortcut and the folder hold the lock themselves because they have more steps to keep together.
 * Where both locks are needed, settings_mutex is taken before clips_root_mutex, and other code
 * must keep that order.
 */
#include "desktop/commands/settings_commands.h"

// Settings commands. Every change follows one rule: the value is checked
// first (a refusal changes nothing), then a copy of the record is changed and
// saved with the settings lock held, and only a saved copy takes the place of
// the record in memory: a failed save answers its text and changes nothing.
// Success answers the settings view.
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "desktop/app_handle.h"
#include "desktop/app_state.h"
#include "desktop/clips/clip_folders.h"
#include "desktop/core/json_writer.h"
#include "desktop/core/paths.h"
#include "desktop/core/tasks.h"
#include "desktop/json_forms.h"
#include "engine/base/os_error.h"

namespace fs = std::filesystem;

namespace kv {

namespace {

// The caller holds the settings lock.
std::string view_locked(CommandCall& call) { return write_settings_view(settings_view(call.app, call.state.settings)); }

// Checks must be done before this call, since the change is applied without any. The lock covers
// both the save and the view, so the answer shows exactly the saved record.
template <class Change>
CommandResult change_setting(CommandCall& call, Change change) {
  std::lock_guard lock(call.state.settings_mutex);
  if (auto saved = save_changed_settings(call.state.settings, change); !saved) return std::unexpected(saved.error());
  return view_locked(call);
}

// Equal component by component: a trailing separator and "." parts do not
// count ("/a/b/." is "/a/b").
bool same_folder(const fs::path& a, const fs::path& b) {
  // Splits a path and drops empty and "." parts, so "/a/b/" gives "/", "a", "b". A ".." is kept,
  // not resolved: "/a/x/../b" differs from "/a/b".
  const auto parts = [](const fs::path& p) {
    std::vector<fs::path> out;
    for (const auto& part : p)
      if (!part.empty() && part != ".") out.push_back(part);
    return out;
  };
  return parts(a) == parts(b);
}

}  // namespace

CommandResult cmd_settings_get(CommandCall& call) {
  std::lock_guard lock(call.state.settings_mutex);
  return view_locked(call);
}

CommandResult cmd_settings_set_buffer(CommandCall& call) {
  auto minutes = call.args.u32("minutes");
  if (!minutes) return std::unexpected(minutes.error());
  // Refused before the lock is taken, so a bad value neither waits nor writes.
  if (!is_buffer_choice(*minutes)) return std::unexpected("Duración no válida");
  return change_setting(call, [&](Settings& s) { s.buffer_minutes = *minutes; });
}

CommandResult cmd_settings_set_preview(CommandCall& call) {
  auto height = call.args.u32("height");
  if (!height) return std::unexpected(height.error());
  if (!is_preview_choice(*height)) return std::unexpected("Calidad no válida");
  return change_setting(call, [&](Settings& s) { s.preview_height = *height; });
}

CommandResult cmd_settings_set_shortcut(CommandCall& call) {
  auto shortcut = call.args.text("shortcut");
  if (!shortcut) return std::unexpected(shortcut.error());
  if (!is_shortcut_choice(*shortcut)) return std::unexpected("Atajo no válido");
  // Held from reading the old shortcut to the answer, so no other settings change can slip between
  // registering and saving.
  std::lock_guard lock(call.state.settings_mutex);
  const std::string old = call.state.settings.shortcut;
  // Choosing the current shortcut again must stop here, or it would be unregistered and written
  // for nothing.
  if (*shortcut == old) return view_locked(call);
  // A stored text that is not among the choices is skipped, as there is nothing valid to
  // unregister.
  if (is_shortcut_choice(old)) call.app.unregister_shortcut(old);
  if (!call.app.register_shortcut(*shortcut)) {
    (void)call.app.register_shortcut(old);
    return std::unexpected("Ese atajo ya lo usa otro programa. Elige otro.");
  }
  // Saved only once the system has accepted the shortcut, so a refused one never reaches the
  // record.
  auto saved = save_changed_settings(call.state.settings, [&](Settings& s) { s.shortcut = *shortcut; });
  if (!saved) {
    // The record still holds the old shortcut after a failed save, so the registration is turned
    // back to match it.
    call.app.unregister_shortcut(*shortcut);
    if (is_shortcut_choice(old)) (void)call.app.register_shortcut(old);
    return std::unexpected(saved.error());
  }
  return view_locked(call);
}

CommandResult cmd_settings_set_autostart(CommandCall& call) {
  auto on = call.args.boolean("on");
  if (!on) return std::unexpected(on.error());
  // Autostart is set through the app and no field of the record changes, so the lock is needed
  // only for the view.
  if (auto set = call.app.set_autostart(*on); !set)
    return std::unexpected(fmt::format("No pude cambiar el inicio automático: {}", set.error()));
  std::lock_guard lock(call.state.settings_mutex);
  return view_locked(call);
}

CommandResult cmd_settings_pick_clips_dir(CommandCall& call) {
  const fs::path start = clips_dir(call.state);
  // The dialog may stay open for long, so it runs before the settings lock is taken and other
  // settings commands can go on meanwhile.
  auto picked = run_blocking([&] { return call.app.pick_folder("Carpeta para tus clips", start); });
  if (!picked) return std::unexpected(picked.error());

  std::lock_guard lock(call.state.settings_mutex);
  const std::optional<fs::path>& chosen = *picked;
  // No choice, an empty path or a relative one is not an error: the page gets the current settings
  // back.
  if (!chosen || chosen->empty() || !chosen->is_absolute()) return view_locked(call);
  // Checked before the folder is created, so a refused choice leaves nothing on disk.
  if (holds_data_folder(*chosen))
    return std::unexpected("No puedo usar esa carpeta: contiene los datos privados de KESTRAVO");
  std::error_code ec;
  // A folder that already exists is not an error here.
  fs::create_directories(*chosen, ec);
  if (ec) return std::unexpected(fmt::format("No puedo usar esa carpeta: {}", os_error_text(ec)));
  if (auto allowed = call.app.allow_asset_folder(*chosen); !allowed) return std::unexpected(allowed.error());
  auto saved = save_changed_settings(call.state.settings, [&](Settings& s) {
    // The default folder is stored as no choice at all, so the record follows the default instead
    // of fixing today's path.
    if (same_folder(*chosen, default_clips_dir()))
      s.clips_dir.reset();
    else
      s.clips_dir = *chosen;
  });
  if (!saved) return std::unexpected(saved.error());
  {
    // Updated only after the save succeeded, so the folder in use and the stored one do not part.
    std::lock_guard clips_lock(call.state.clips_root_mutex);
    call.state.clips_root = *chosen;
  }
  return view_locked(call);
}

CommandResult cmd_get_clips_dir(CommandCall& call) {
  // Answers the folder of the profile as plain text, not the settings view.
  return write_text_result(path_text(profile_clips_dir(call.state)));
}

}  // namespace kv
