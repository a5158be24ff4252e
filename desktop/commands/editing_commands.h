#pragma once
// Editing commands: clip files, trim, montage, brand, music, the vertical render and its speech model, AI copy.
// Each body reads its arguments from call.args in table order, answers at the
// first failed read, then runs (desktop/commands/dispatch.cpp says on which
// thread).
#include "desktop/commands/call.h"

namespace kv {

CommandResult cmd_reveal_clip(CommandCall& call);
CommandResult cmd_export_clip(CommandCall& call);
CommandResult cmd_delete_clip(CommandCall& call);
CommandResult cmd_trim_clip(CommandCall& call);
CommandResult cmd_make_montage(CommandCall& call);
CommandResult cmd_apply_brand(CommandCall& call);
CommandResult cmd_add_music(CommandCall& call);
CommandResult cmd_suggest_copy(CommandCall& call);
CommandResult cmd_make_vertical(CommandCall& call);
CommandResult cmd_music_pick(CommandCall& call);
CommandResult cmd_music_get(CommandCall& call);
CommandResult cmd_music_set(CommandCall& call);
CommandResult cmd_music_clear(CommandCall& call);
CommandResult cmd_brand_get(CommandCall& call);
CommandResult cmd_brand_set(CommandCall& call);
CommandResult cmd_brand_set_logo(CommandCall& call);
CommandResult cmd_brand_clear_logo(CommandCall& call);
CommandResult cmd_download_captions_model(CommandCall& call);
CommandResult cmd_captions_model_ready(CommandCall& call);

}  // namespace kv
