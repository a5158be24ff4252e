#pragma once
// The measuring run of one segment (the pure parts are in segment_measure.h).
#include <filesystem>

#include "engine/analysis/segment_measure.h"

namespace kv {

// Runs ffmpeg (the tools folder's, else the one on PATH) to its end on the
// segment. A run that cannot start gives -91 and no scene score; the exit
// status is not looked at. Blocks for the length of the run.
SegmentMeasure measure_segment(const std::filesystem::path& segment, bool video);

}  // namespace kv
