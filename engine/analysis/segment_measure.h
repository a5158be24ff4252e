#pragma once
// Measuring one segment with ffmpeg: its mean loudness (volumedetect) and,
// with video analysis on, its mean scene-change score over frames sampled at
// 5 per second from reference frames only, scaled to 96 pixels wide.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

struct SegmentMeasure {
  double loud_db = -91.0;       // -91 when unknown
  std::optional<double> scene;  // absent without video, with video off, or unreadable
};

// The full command line (ffmpeg first) that measures one segment.
std::vector<std::string> measure_command(const std::filesystem::path& ffmpeg, const std::filesystem::path& segment,
                                         bool video);

// The first word after the first "mean_volume:" as a number, else -91.
double parse_mean_volume(std::string_view diagnostics);
// Every readable "lavfi.scene_score=" value, one per line, in line order.
std::vector<double> parse_scene_scores(std::string_view diagnostics);
// Both figures from ffmpeg's diagnostic output (the scene score is the mean).
SegmentMeasure measure_from_output(std::string_view diagnostics);

}  // namespace kv
