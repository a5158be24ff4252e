#pragma once
// Self-update commands.
// Each body reads its arguments from call.args in table order, answers at the
// first failed read, then runs (desktop/commands/dispatch.cpp says on which
// thread).
#include "desktop/commands/call.h"

namespace kv {

CommandResult cmd_update_check(CommandCall& call);
CommandResult cmd_update_install(CommandCall& call);

}  // namespace kv
