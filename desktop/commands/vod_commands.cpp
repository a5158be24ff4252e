/*
 * Runs one clip search over a past broadcast at a time and reports its progress as application
 * events. cmd_vod_search reads the arguments and passes them to vod_clips, which checks them,
 * claims state.vod_running and hands the job to run_blocking with callbacks that emit events. The
 * cancel command shares only the vod_cancel flag with that job, so it returns at once and does not
 * wait for the search to end.
 */
#include "desktop/commands/vod_commands.h"

// The past-broadcast search: vod_clips runs one search at a time on the
// blocking pool and answers the number of clips written; vod_cancel asks the
// running search to stop at its next check.
#include <utility>

#include "desktop/app_handle.h"
#include "desktop/app_state.h"
#include "desktop/clips/clip_events.h"
#include "desktop/clips/clip_folders.h"
#include "desktop/core/json_writer.h"
#include "desktop/core/tasks.h"
#include "desktop/json_forms.h"
#include "engine/base/text.h"
#include "engine/vod/vod_job.h"
#include "engine/vod/vod_search.h"

namespace kv {

namespace {

constexpr std::string_view kPasteLink = "Pega el link de un directo pasado o video (https://…)";
constexpr std::string_view kAlreadySearching = "Ya estoy buscando momentos en otro video";

// Clears the busy flag however the search ends.
struct BusyFlag {
  // A reference to the shared flag, so the AppState that holds it must outlive this object.
  std::atomic<bool>& flag;
  ~BusyFlag() { flag.store(false); }
};

void emit_listening(AppHandle& app, double secs) {
  std::string payload;
  JsonWriter(payload).begin_object().key("stage").string("listening").key("secs").number(secs).end_object();
  app.emit("vod-progress", std::move(payload));
}

void emit_fetching(AppHandle& app, std::uint64_t n, std::uint64_t total) {
  std::string payload;
  JsonWriter(payload)
      .begin_object()
      .key("stage")
      .string("fetching")
      .key("n")
      .uint(n)
      .key("total")
      .uint(total)
      .end_object();
  app.emit("vod-progress", std::move(payload));
}

std::expected<std::uint64_t, std::string> vod_clips(AppState& state, AppHandle& app, std::string_view url,
                                                    std::uint64_t count) {
  std::string link(trim_white_space(url));
  // Checked on the trimmed link. The limit of 12 on count also makes the later narrowing to 32
  // bits lossless.
  if (link.size() < 8 || !link.starts_with("https://") || link.size() > 500 || count < 1 || count > 12)
    return std::unexpected(std::string(kPasteLink));
  // The exchange tests and claims in one step, so two simultaneous calls cannot both pass. The
  // loser returns before BusyFlag exists and therefore does not clear the winner's claim.
  if (state.vod_running.exchange(true)) return std::unexpected(std::string(kAlreadySearching));
  BusyFlag busy{state.vod_running};
  // Cleared only after the claim: a cancel left over from an earlier time does not stop this
  // search, and a rejected second call cannot undo a cancel meant for the running one.
  state.vod_cancel->store(false);

  VodRequest request{std::move(link), static_cast<std::uint32_t>(count), profile_clips_dir(state), state.vod_cancel};
  VodEvents events;
  events.listening = [&app](double secs) { emit_listening(app, secs); };
  events.fetching = [&app](std::uint64_t n, std::uint64_t total) { emit_fetching(app, n, total); };
  events.clip = [&app](const ClipInfo& clip) { emit_clip_event(app, "vod-clip", clip); };
  // The job uses request, events and app by reference, so these locals must stay alive until it
  // has finished.
  auto result = run_blocking([&] { return vod_clips_job(request, events); });
  if (!result) return std::unexpected(result.error());  // the job itself failed
  return *result;
}

}  // namespace

CommandResult cmd_vod_search(CommandCall& call) {
  auto url = call.args.text("url");
  if (!url) return std::unexpected(url.error());
  auto count = call.args.u64("count");
  if (!count) return std::unexpected(count.error());
  auto clips = vod_clips(call.state, call.app, *url, *count);
  if (!clips) return std::unexpected(clips.error());
  return write_uint_result(*clips);
}

CommandResult cmd_vod_search_cancel(CommandCall& call) {
  // With no search running this has no lasting effect, because vod_clips clears the flag when the
  // next one starts.
  call.state.vod_cancel->store(true);
  return write_null_result();
}

}  // namespace kv
