// Client profile commands. Their bodies arrive with the accounts work; until
// then they read their arguments and answer kNotAvailableYet.
#include "desktop/commands/handlers.h"

namespace kv {

CommandResult cmd_profiles_get(CommandCall&) { return not_available_yet(); }
CommandResult cmd_profile_switch(CommandCall& call) { return not_available_yet(call.args.text("id")); }
CommandResult cmd_profile_add(CommandCall& call) { return not_available_yet(call.args.text("name")); }

CommandResult cmd_profile_rename(CommandCall& call) {
  auto id = call.args.text("id");
  if (!id) return std::unexpected(id.error());
  return not_available_yet(call.args.text("name"));
}

CommandResult cmd_profile_remove(CommandCall& call) { return not_available_yet(call.args.text("id")); }

}  // namespace kv
