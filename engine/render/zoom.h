#pragma once
// The zoom punch: a short 1.2x zoom on the loudest half second of a clip,
// found from ffmpeg's loudness of 0.5 s windows, and the filter-graph stage
// that draws it. find_zoom_window blocks while ffmpeg runs (blocking jobs
// only); the rest is pure.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "engine/media/astats.h"

namespace kv {

struct ZoomWindow {
  bool on = false;
  double start = 0;
  double end = 0;
};

// On with at least 6 windows of 0.5 s whose loudest (the later one on a tie)
// is at least 6 dB above the median: from 0.1 s before it (not below 0) to
// 1.3 s after it.
ZoomWindow zoom_window_from(const std::vector<LoudnessWindow>& windows);
// Runs the analysis (ended when its log stops growing for the stall limit);
// any failure gives no zoom.
ZoomWindow find_zoom_window(const std::filesystem::path& clip);
// The analysis command line, the tool first.
std::vector<std::string> zoom_analysis_command(const std::filesystem::path& clip);

// The stage from [in] to [out] for a w x h picture: a copy scaled by 1.2 and
// cropped back to w x h around its centre, shown while t is in the window.
std::string zoom_stage(std::string_view in, int width, int height, std::string_view out, const ZoomWindow& window);
// The full-frame use: the base graph ending in [b0] followed by the stage to
// [v0]; without zoom every "[b0]" becomes "[v0]".
std::string apply_zoom_punch(const ZoomWindow& window, std::string_view base_graph);

}  // namespace kv
