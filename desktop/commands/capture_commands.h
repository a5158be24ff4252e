#pragma once
// Capture commands: recording sessions, clips, series and automatic clips.
// Each body reads its arguments from call.args in table order, answers at the
// first failed read, then runs (desktop/commands/dispatch.cpp says on which
// thread).
#include "desktop/commands/call.h"

namespace kv {

CommandResult cmd_start_stream(CommandCall& call);
CommandResult cmd_pause_stream(CommandCall& call);
CommandResult cmd_resume_stream(CommandCall& call);
CommandResult cmd_stop_stream(CommandCall& call);
CommandResult cmd_list_streams(CommandCall& call);
CommandResult cmd_stream_play_url(CommandCall& call);
CommandResult cmd_channel_is_live(CommandCall& call);
CommandResult cmd_stream_preview(CommandCall& call);
CommandResult cmd_create_clip(CommandCall& call);
CommandResult cmd_set_series(CommandCall& call);
CommandResult cmd_set_auto_clips(CommandCall& call);

}  // namespace kv
