/*
 * Connects the page's YouTube and TikTok calls to the account, upload and post functions. Uploads
 * and posts take one JSON request, which is parsed in full before any publishing function runs;
 * the other commands take plain texts or nothing. Results go back as text, null or a small JSON
 * view, and errors keep the text that the publishing function gave. The connect commands run as
 * tasks and cancel_sign_in runs directly, so a cancel need not queue behind a waiting sign-in.
 */
#include "desktop/commands/publishing_commands.h"

// YouTube and TikTok commands: each reads its arguments, runs its body in
// desktop/publishing/ and writes the reply.
#include "desktop/json_forms.h"
#include "desktop/publishing/google_account.h"
#include "desktop/publishing/sign_in_wait.h"
#include "desktop/publishing/tiktok_api.h"
#include "desktop/publishing/tiktok_post.h"
#include "desktop/publishing/tiktok_sign_in.h"
#include "desktop/publishing/tiktok_token.h"
#include "desktop/publishing/youtube_publish.h"
#include "desktop/publishing/youtube_videos.h"

namespace kv {

namespace {

// For operations whose whole result is one string: both connects and tiktok_status.
CommandResult text_reply(const std::expected<std::string, std::string>& result) {
  if (!result) return std::unexpected(result.error());
  return write_text_result(*result);
}

// For operations that only succeed or fail; success is a JSON null, so the page gets an answer
// either way.
CommandResult null_reply(const std::expected<void, std::string>& result) {
  if (!result) return std::unexpected(result.error());
  return write_null_result();
}

}  // namespace

CommandResult cmd_youtube_connect(CommandCall& call) { return text_reply(youtube_connect(call.state, call.app)); }

CommandResult cmd_youtube_publish(CommandCall& call) {
  auto value = call.args.value("req");
  if (!value) return std::unexpected(value.error());
  // Only the form of the request is judged here. A refusal ends the command before youtube_publish
  // is called, so nothing has been sent by then.
  auto request = read_publish_request(*value);
  // The parser's message is put in the reader's form for a bad argument, under the name req that
  // the page used.
  if (!request) return std::unexpected(call.args.invalid_args("req", request.error()));
  auto result = youtube_publish(call.state, *request);
  if (!result) return std::unexpected(result.error());
  return write_youtube_publish_result(*result);
}

CommandResult cmd_youtube_stats(CommandCall& call) {
  // The list is passed on as read, with empty lists and repeated ids left to youtube_stats.
  auto ids = call.args.text_list("ids");
  if (!ids) return std::unexpected(ids.error());
  auto stats = youtube_stats(call.state, *ids);
  if (!stats) return std::unexpected(stats.error());
  return write_video_stats(*stats);
}

CommandResult cmd_youtube_set_title(CommandCall& call) {
  auto id = call.args.text("id");
  if (!id) return std::unexpected(id.error());
  auto title = call.args.text("title");
  if (!title) return std::unexpected(title.error());
  return null_reply(youtube_set_title(call.state, *id, *title));
}

// Needs no state and has no error branch; the optional text lets the answer say that there is no
// channel.
CommandResult cmd_youtube_channel(CommandCall&) { return write_opt_text_result(youtube_channel()); }
CommandResult cmd_youtube_disconnect(CommandCall& call) { return null_reply(youtube_disconnect(call.state)); }
CommandResult cmd_tiktok_connect(CommandCall& call) { return text_reply(tiktok_connect(call.state, call.app)); }

// Reads no arguments, so any error answered here comes from tiktok_creator_info itself.
CommandResult cmd_tiktok_creator_info(CommandCall& call) {
  auto info = tiktok_creator_info(call.state);
  if (!info) return std::unexpected(info.error());
  return write_creator_info_view(*info);
}

CommandResult cmd_tiktok_post(CommandCall& call) {
  auto value = call.args.value("req");
  if (!value) return std::unexpected(value.error());
  auto request = read_post_request(*value);
  if (!request) return std::unexpected(call.args.invalid_args("req", request.error()));
  // A success here means that tiktok_post returned a result; the page can ask for progress later
  // through tiktok_status.
  auto result = tiktok_post(call.state, *request);
  if (!result) return std::unexpected(result.error());
  return write_tiktok_post_result(*result);
}

CommandResult cmd_tiktok_status(CommandCall& call) {
  // The argument is called publishId on the page's side, and a failed read is reported under that
  // name.
  auto id = call.args.text("publishId");
  if (!id) return std::unexpected(id.error());
  return text_reply(tiktok_status(call.state, *id));
}

CommandResult cmd_tiktok_account(CommandCall&) { return write_opt_text_result(tiktok_account()); }
CommandResult cmd_tiktok_disconnect(CommandCall& call) { return null_reply(tiktok_disconnect(call.state)); }

CommandResult cmd_cancel_sign_in(CommandCall&) {
  // Returns no result to check, so the command answers null whether or not a sign-in was waiting.
  cancel_sign_in();
  return write_null_result();
}

}  // namespace kv
