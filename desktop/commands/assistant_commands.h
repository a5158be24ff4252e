#pragma once
// Assistant connector commands.
// Each body reads its arguments from call.args in table order, answers at the
// first failed read, then runs (desktop/commands/dispatch.cpp says on which
// thread).
#include "desktop/commands/call.h"

namespace kv {

CommandResult cmd_mcp_status(CommandCall& call);
CommandResult cmd_mcp_set_enabled(CommandCall& call);
CommandResult cmd_mcp_claude(CommandCall& call);
CommandResult cmd_mcp_chatgpt(CommandCall& call);

}  // namespace kv
