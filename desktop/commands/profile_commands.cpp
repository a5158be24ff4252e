/*
 * Passes ids and names from the page to the profile store and answers with the resulting view of
 * the profiles. Every change ends in the same helper, so the page can redraw from the answer
 * without asking again.
 */
#include "desktop/commands/profile_commands.h"

// Client profile commands: thin readers around the profile store operations
// (desktop/profiles/profiles.h), which hold the texts and the rules.
#include "desktop/profiles/profiles.h"
#include "desktop/secrets/secret_store.h"

namespace kv {

namespace {

// Takes the result by value so that the error text can be moved out rather than copied.
CommandResult answer(std::expected<ProfilesView, std::string> result) {
  if (!result) return std::unexpected(std::move(result.error()));
  return write_profiles_view(*result);
}

}  // namespace

CommandResult cmd_profiles_get(CommandCall& call) { return write_profiles_view(profiles_view(call.state)); }

CommandResult cmd_profile_switch(CommandCall& call) {
  auto id = call.args.text("id");
  if (!id) return std::unexpected(id.error());
  return answer(switch_profile(call.state, *id));
}

CommandResult cmd_profile_add(CommandCall& call) {
  auto name = call.args.text("name");
  if (!name) return std::unexpected(name.error());
  return answer(add_profile(call.state, *name));
}

CommandResult cmd_profile_rename(CommandCall& call) {
  auto id = call.args.text("id");
  if (!id) return std::unexpected(id.error());
  // Read after id, so a call that lacks both is answered with the error about id.
  auto name = call.args.text("name");
  if (!name) return std::unexpected(name.error());
  return answer(rename_profile(call.state, *id, *name));
}

CommandResult cmd_profile_remove(CommandCall& call) {
  auto id = call.args.text("id");
  if (!id) return std::unexpected(id.error());
  // Removal alone also gets the secret store, as the profile's removal may involve stored secrets.
  return answer(remove_profile(call.state, *id, secret_store()));
}

}  // namespace kv
