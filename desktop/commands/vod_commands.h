#pragma once
// The past-broadcast search commands.
// Each body reads its arguments from call.args in table order, answers at the
// first failed read, then runs (desktop/commands/dispatch.cpp says on which
// thread).
#include "desktop/commands/call.h"

namespace kv {

CommandResult cmd_vod_search(CommandCall& call);
CommandResult cmd_vod_search_cancel(CommandCall& call);

}  // namespace kv
