#include "desktop/commands/assistant_commands.h"

// Assistant connection commands. Their bodies arrive with the assistant
// work; until then they read their arguments and answer kNotAvailableYet.

namespace kv {

CommandResult cmd_mcp_status(CommandCall&) { return not_available_yet(); }
CommandResult cmd_mcp_set_enabled(CommandCall& call) { return not_available_yet(call.args.boolean("on")); }
CommandResult cmd_mcp_claude(CommandCall& call) { return not_available_yet(call.args.boolean("on")); }

CommandResult cmd_mcp_chatgpt(CommandCall& call) {
  auto on = call.args.boolean("on");
  if (!on) return std::unexpected(on.error());
  return not_available_yet(call.args.opt_bool("newLink"));
}

}  // namespace kv
