#pragma once
// The measuring run of one segment (the pure parts are in segment_measure.h).
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "engine/analysis/segment_measure.h"
#include "engine/base/process.h"

namespace kv {

// Runs ffmpeg (the tools folder's, else the one on PATH) to its end on the
// segment, under the measuring deadline of engine/base/process.h; tripping the
// kill switch (the session is stopping) ends it at once. `ride` adds other
// work on the same segment to the run (see measure_command). Gives everything
// ffmpeg wrote, or why the run failed: it could not start, "timed out",
// "stopped". Blocks for the length of the run.
std::expected<Output, std::string> run_measure(const std::filesystem::path& segment, bool video,
                                               std::shared_ptr<KillSwitch> kill_switch = nullptr,
                                               const MeasureRide& ride = {});

// The segment's measure from run_measure's result. A run that failed gives
// -91 and no scene score; the exit status is not looked at.
SegmentMeasure measure_of(const std::expected<Output, std::string>& run);

// run_measure then measure_of.
SegmentMeasure measure_segment(const std::filesystem::path& segment, bool video,
                               std::shared_ptr<KillSwitch> kill_switch = nullptr);

}  // namespace kv
