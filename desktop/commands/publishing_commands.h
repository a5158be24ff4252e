#pragma once
// Publishing commands: YouTube and TikTok accounts, uploads and posts.
// Each body reads its arguments from call.args in table order, answers at the
// first failed read, then runs (desktop/commands/dispatch.cpp says on which
// thread).
#include "desktop/commands/call.h"

namespace kv {

CommandResult cmd_youtube_connect(CommandCall& call);
CommandResult cmd_youtube_publish(CommandCall& call);
CommandResult cmd_youtube_stats(CommandCall& call);
CommandResult cmd_youtube_set_title(CommandCall& call);
CommandResult cmd_youtube_channel(CommandCall& call);
CommandResult cmd_youtube_disconnect(CommandCall& call);
CommandResult cmd_tiktok_connect(CommandCall& call);
CommandResult cmd_tiktok_creator_info(CommandCall& call);
CommandResult cmd_tiktok_post(CommandCall& call);
CommandResult cmd_tiktok_status(CommandCall& call);
CommandResult cmd_tiktok_account(CommandCall& call);
CommandResult cmd_tiktok_disconnect(CommandCall& call);
CommandResult cmd_cancel_sign_in(CommandCall& call);

}  // namespace kv
