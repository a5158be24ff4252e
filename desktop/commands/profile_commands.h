#pragma once
// Client profile commands.
// Each body reads its arguments from call.args in table order, answers at the
// first failed read, then runs (desktop/commands/dispatch.cpp says on which
// thread).
#include "desktop/commands/call.h"

namespace kv {

CommandResult cmd_profiles_get(CommandCall& call);
CommandResult cmd_profile_switch(CommandCall& call);
CommandResult cmd_profile_add(CommandCall& call);
CommandResult cmd_profile_rename(CommandCall& call);
CommandResult cmd_profile_remove(CommandCall& call);

}  // namespace kv
