#pragma once
// Settings commands.
// Each body reads its arguments from call.args in table order, answers at the
// first failed read, then runs (desktop/commands/dispatch.cpp says on which
// thread).
#include "desktop/commands/call.h"

namespace kv {

CommandResult cmd_settings_get(CommandCall& call);
CommandResult cmd_settings_set_buffer(CommandCall& call);
CommandResult cmd_settings_set_preview(CommandCall& call);
CommandResult cmd_settings_set_shortcut(CommandCall& call);
CommandResult cmd_settings_set_autostart(CommandCall& call);
CommandResult cmd_settings_pick_clips_dir(CommandCall& call);
CommandResult cmd_get_clips_dir(CommandCall& call);

}  // namespace kv
