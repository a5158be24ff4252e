/*
 * Builds the records of a finished clip in two steps: make_clip_result measures the file, then
 * new_clip_info copies that result into the page's record and stamps it. Both rely on whole_millis
 * for their times.
 */
#include "desktop/clips/clip_records.h"

#include "engine/media/probe.h"
#include "engine/media/stills.h"

namespace kv {

ClipResult make_clip_result(const std::filesystem::path& clip, std::chrono::nanoseconds took) {
  ClipResult result;
  result.path = clip;
  std::filesystem::path still = clip;
  still.replace_extension("jpg");
  // A failed thumbnail or probe leaves the field at its default and the record is still returned.
  if (auto written = make_thumbnail(clip, still)) result.thumbnail = *written;
  if (auto secs = probe_duration(clip)) result.duration_secs = *secs;
  result.took_ms = whole_millis(took);
  return result;
}

std::uint64_t whole_millis(std::chrono::nanoseconds span) {
  // Checked before the cast, since a negative count would wrap to a huge unsigned number.
  if (span.count() <= 0) return 0;
  // The cast drops the fraction: 1,999,999 ns gives 1.
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(span).count());
}

std::uint64_t now_epoch_millis() { return whole_millis(std::chrono::system_clock::now().time_since_epoch()); }

ClipInfo new_clip_info(std::uint32_t stream_id, std::string url, const ClipResult& saved,
                       std::optional<Highlight> highlight) {
  ClipInfo info;
  info.stream_id = stream_id;
  info.url = std::move(url);
  info.path = saved.path;
  info.thumbnail = saved.thumbnail;
  info.duration_secs = saved.duration_secs;
  info.took_ms = saved.took_ms;
  info.created_at = now_epoch_millis();
  info.highlight = highlight;
  return info;
}

}  // namespace kv
