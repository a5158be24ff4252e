#include "desktop/commands/capture_commands.h"

// Stream and clipping commands: each reads its arguments in table order,
// answers at the first failed read, then runs its body from desktop/streams.
// The past-broadcast search (vod_clips, vod_cancel) has its own file.
#include "desktop/app_state.h"
#include "desktop/json_forms.h"
#include "desktop/streams/auto_clips.h"
#include "desktop/streams/manual_clips.h"
#include "desktop/streams/stream_jobs.h"
#include "desktop/streams/streams.h"

namespace kv {
namespace {

// The reply of a body's result, written by `write` when it succeeded.
template <class T, class Write>
CommandResult reply_with(const std::expected<T, std::string>& result, Write write) {
  if (!result) return std::unexpected(result.error());
  return write(*result);
}

// Commands whose one argument is the stream id.
template <class Body, class Write>
CommandResult with_stream_id(CommandCall& call, Body body, Write write) {
  auto id = call.args.u32("id");
  if (!id) return std::unexpected(id.error());
  return reply_with(body(call.state, *id), write);
}

}  // namespace

CommandResult cmd_start_stream(CommandCall& call) {
  auto url = call.args.text("url");
  if (!url) return std::unexpected(url.error());
  return reply_with(start_stream(call.state, call.app, *url), write_stream_info_result);
}

CommandResult cmd_pause_stream(CommandCall& call) {
  return with_stream_id(call, pause_stream, write_stream_info_result);
}

CommandResult cmd_resume_stream(CommandCall& call) {
  return with_stream_id(call, resume_stream, write_stream_info_result);
}

CommandResult cmd_stop_stream(CommandCall& call) {
  auto id = call.args.u32("id");
  if (!id) return std::unexpected(id.error());
  stop_stream(call.state, *id);
  return write_null_result();
}

CommandResult cmd_list_streams(CommandCall& call) { return write_stream_list_result(list_streams(call.state)); }

CommandResult cmd_stream_play_url(CommandCall& call) {
  return with_stream_id(call, stream_play_url, write_opt_text_result);
}

CommandResult cmd_channel_is_live(CommandCall& call) {
  auto url = call.args.text("url");
  if (!url) return std::unexpected(url.error());
  return reply_with(channel_is_live(*url), write_bool_result);
}

CommandResult cmd_stream_preview(CommandCall& call) {
  return with_stream_id(call, stream_preview, write_opt_text_result);
}

CommandResult cmd_create_clip(CommandCall& call) {
  auto id = call.args.u32("id");
  if (!id) return std::unexpected(id.error());
  auto secs = call.args.f64("secs");
  if (!secs) return std::unexpected(secs.error());
  return reply_with(create_clip(call.state, *id, *secs), write_clip_info_result);
}

CommandResult cmd_set_series(CommandCall& call) {
  auto id = call.args.u32("id");
  if (!id) return std::unexpected(id.error());
  // Absent and null both switch series mode off.
  auto secs = call.args.opt_f64("secs");
  if (!secs) return std::unexpected(secs.error());
  return reply_with(set_series(call.state, *id, *secs), write_stream_info_result);
}

CommandResult cmd_set_auto_clips(CommandCall& call) {
  auto on = call.args.boolean("on");
  if (!on) return std::unexpected(on.error());
  set_auto_clips(call.state, *on);
  return write_null_result();
}

}  // namespace kv
