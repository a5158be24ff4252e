/*
 * Builds the ffmpeg command for one segment, runs it under the measuring deadline and kill switch,
 * and reads the figures from its diagnostics.
 */
#include "engine/analysis/segment_measure_run.h"

#include "engine/media/tool_lookup.h"

namespace kv {

std::expected<Output, std::string> run_measure(const std::filesystem::path& segment, bool video,
                                               std::shared_ptr<KillSwitch> kill_switch, const MeasureRide& ride) {
  RunOptions options = run_options(ChildKind::measure);
  options.kill_switch = std::move(kill_switch);
  return run(measure_command(tool_path("ffmpeg"), segment, video, ride), options);
}

SegmentMeasure measure_of(const std::expected<Output, std::string>& run) {
  if (!run) return {};
  // ffmpeg logs to stderr, so the figures are looked for there.
  return measure_from_output(run->err);
}

SegmentMeasure measure_segment(const std::filesystem::path& segment, bool video,
                               std::shared_ptr<KillSwitch> kill_switch) {
  // No ride is passed, so this run does the measuring alone.
  return measure_of(run_measure(segment, video, std::move(kill_switch)));
}

}  // namespace kv
