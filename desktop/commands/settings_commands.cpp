// Settings commands. settings_get and get_clips_dir work; the setters arrive
// with the accounts work and until then read their arguments and answer
// kNotAvailableYet.
#include <mutex>

#include "desktop/app_state.h"
#include "desktop/clip_folders.h"
#include "desktop/commands/handlers.h"
#include "desktop/json_forms.h"
#include "desktop/json_writer.h"

namespace kv {

CommandResult cmd_settings_get(CommandCall& call) {
  std::lock_guard lock(call.state.settings_mutex);
  return write_settings_view(settings_view(call.app, call.state.settings));
}

CommandResult cmd_settings_set_buffer(CommandCall& call) { return not_available_yet(call.args.u32("minutes")); }
CommandResult cmd_settings_set_preview(CommandCall& call) { return not_available_yet(call.args.u32("height")); }
CommandResult cmd_settings_set_shortcut(CommandCall& call) { return not_available_yet(call.args.text("shortcut")); }
CommandResult cmd_settings_set_autostart(CommandCall& call) { return not_available_yet(call.args.boolean("on")); }
CommandResult cmd_settings_pick_clips_dir(CommandCall&) { return not_available_yet(); }

CommandResult cmd_get_clips_dir(CommandCall& call) { return write_text_result(path_text(profile_clips_dir(call.state))); }

}  // namespace kv
