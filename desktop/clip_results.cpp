/*
 * Builds the record of a finished clip; a failed thumbnail or duration probe leaves that field at
 * its default and the record is still returned.
 */
#include "desktop/clip_folders.h"
#include "engine/media/tools.h"

namespace kv {

ClipResult make_clip_result(const std::filesystem::path& clip, std::chrono::nanoseconds took) {
  ClipResult result;
  result.path = clip;
  std::filesystem::path still = clip;
  still.replace_extension("jpg");
  if (auto written = make_thumbnail(clip, still)) result.thumbnail = *written;
  if (auto secs = probe_duration(clip)) result.duration_secs = *secs;
  result.took_ms = whole_millis(took);
  return result;
}

}  // namespace kv
