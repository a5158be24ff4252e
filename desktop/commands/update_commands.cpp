// Self-update commands. Their bodies arrive with the accounts work.
#include "desktop/commands/handlers.h"

namespace kv {

CommandResult cmd_update_check(CommandCall&) { return not_available_yet(); }
CommandResult cmd_update_install(CommandCall&) { return not_available_yet(); }

}  // namespace kv
