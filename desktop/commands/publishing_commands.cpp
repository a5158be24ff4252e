#include "desktop/commands/publishing_commands.h"

// YouTube and TikTok commands. Their bodies arrive with the publishing work;
// until then they read their arguments and answer kNotAvailableYet.

namespace kv {

CommandResult cmd_youtube_connect(CommandCall&) { return not_available_yet(); }
CommandResult cmd_youtube_publish(CommandCall& call) { return not_available_yet(call.args.value("req")); }
CommandResult cmd_youtube_stats(CommandCall& call) { return not_available_yet(call.args.text_list("ids")); }

CommandResult cmd_youtube_set_title(CommandCall& call) {
  auto id = call.args.text("id");
  if (!id) return std::unexpected(id.error());
  return not_available_yet(call.args.text("title"));
}

CommandResult cmd_youtube_channel(CommandCall&) { return not_available_yet(); }
CommandResult cmd_youtube_disconnect(CommandCall&) { return not_available_yet(); }
CommandResult cmd_tiktok_connect(CommandCall&) { return not_available_yet(); }
CommandResult cmd_tiktok_creator_info(CommandCall&) { return not_available_yet(); }
CommandResult cmd_tiktok_post(CommandCall& call) { return not_available_yet(call.args.value("req")); }
CommandResult cmd_tiktok_status(CommandCall& call) { return not_available_yet(call.args.text("publishId")); }
CommandResult cmd_tiktok_account(CommandCall&) { return not_available_yet(); }
CommandResult cmd_tiktok_disconnect(CommandCall&) { return not_available_yet(); }
CommandResult cmd_cancel_sign_in(CommandCall&) { return not_available_yet(); }

}  // namespace kv
