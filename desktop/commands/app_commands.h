#pragma once
// Application commands: version, opening a video page.
// Each body reads its arguments from call.args in table order, answers at the
// first failed read, then runs (desktop/commands/dispatch.cpp says on which
// thread).
#include "desktop/commands/call.h"

namespace kv {

CommandResult cmd_app_version(CommandCall& call);
CommandResult cmd_open_video(CommandCall& call);

}  // namespace kv
