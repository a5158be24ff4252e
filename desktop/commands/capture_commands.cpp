// Stream and clipping commands. The session bodies arrive with the capture
// work; until then they read their arguments and answer kNotAvailableYet.
#include "desktop/app_state.h"
#include "desktop/commands/handlers.h"
#include "desktop/json_forms.h"

namespace kv {

CommandResult cmd_start_stream(CommandCall& call) { return not_available_yet(call.args.text("url")); }
CommandResult cmd_pause_stream(CommandCall& call) { return not_available_yet(call.args.u32("id")); }
CommandResult cmd_resume_stream(CommandCall& call) { return not_available_yet(call.args.u32("id")); }
CommandResult cmd_stop_stream(CommandCall& call) { return not_available_yet(call.args.u32("id")); }
CommandResult cmd_list_streams(CommandCall&) { return not_available_yet(); }
CommandResult cmd_stream_play_url(CommandCall& call) { return not_available_yet(call.args.u32("id")); }
CommandResult cmd_channel_is_live(CommandCall& call) { return not_available_yet(call.args.text("url")); }
CommandResult cmd_stream_preview(CommandCall& call) { return not_available_yet(call.args.u32("id")); }

CommandResult cmd_create_clip(CommandCall& call) {
  auto id = call.args.u32("id");
  if (!id) return std::unexpected(id.error());
  return not_available_yet(call.args.f64("secs"));
}

CommandResult cmd_set_series(CommandCall& call) {
  auto id = call.args.u32("id");
  if (!id) return std::unexpected(id.error());
  // Absent and null both switch series mode off.
  return not_available_yet(call.args.opt_f64("secs"));
}

CommandResult cmd_set_auto_clips(CommandCall& call) {
  auto on = call.args.boolean("on");
  if (!on) return std::unexpected(on.error());
  call.state.auto_clips.store(*on);
  return write_null_result();
}

CommandResult cmd_vod_clips(CommandCall& call) {
  auto url = call.args.text("url");
  if (!url) return std::unexpected(url.error());
  return not_available_yet(call.args.u64("count"));
}

CommandResult cmd_vod_cancel(CommandCall& call) {
  call.state.vod_cancel->store(true);
  return write_null_result();
}

CommandResult cmd_trim_clip(CommandCall& call) {
  auto path = call.args.text("path");
  if (!path) return std::unexpected(path.error());
  auto start = call.args.f64("start");
  if (!start) return std::unexpected(start.error());
  return not_available_yet(call.args.f64("end"));
}

}  // namespace kv
