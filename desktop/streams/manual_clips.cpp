/*
 * Cuts a clip on request from the latest seconds of one session. create_clip copies the link and
 * segments under the lock, hands the cut to the blocking pool and turns the saved result into a
 * ClipInfo.
 */
#include "desktop/streams/manual_clips.h"

#include <fmt/format.h>

#include "desktop/app_state.h"
#include "desktop/clips/clip_folders.h"
#include "desktop/clips/clip_records.h"
#include "desktop/core/tasks.h"
#include "engine/capture/clip_cut.h"
#include "engine/capture/clip_save.h"

namespace kv {

std::expected<ClipResult, std::string> create_clip_job(const std::vector<Segment>& segments,
                                                       const std::filesystem::path& folder, double secs) {
  return save_clip(segments, folder, manual_clip_label(secs));
}

std::expected<ClipInfo, std::string> create_clip(AppState& state, std::uint32_t id, double secs) {
  // Written as a negated range so that NaN, which fails every comparison, is refused too.
  if (!(secs >= 1.0 && secs <= 600.0)) return std::unexpected("La duración debe estar entre 1 y 600 s");
  std::string link;
  std::vector<Segment> segments;
  {
    std::lock_guard lock(state.streams_mutex);
    auto it = state.streams.find(id);
    if (it == state.streams.end()) return std::unexpected("Ese stream ya no está activo");
    link = it->second.url;
    segments = buffer_last_secs_locked(*it->second.session.buffer, secs);
  }
  std::filesystem::path folder = profile_clips_dir(state);
  auto job = run_blocking([&] { return create_clip_job(segments, folder, secs); });
  // Two layers can fail: the outer result is the blocking job itself, the inner one is save_clip's
  // answer, which alone gets the lead text.
  if (!job) return std::unexpected(job.error());
  if (!*job) return std::unexpected(fmt::format("No pude crear el clip: {}", job->error()));
  return new_clip_info(id, link, **job, std::nullopt);
}

}  // namespace kv
