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

// Other work on the same segment that rides along in the measuring run, so
// that one ffmpeg start serves both. It leaves the figures as they are.
struct MeasureRide {
  std::vector<std::string> inputs;   // follow the segment's input; theirs are numbered from 1
  std::vector<std::string> outputs;  // follow the measuring output
  // A filter chain fed with the very frames the measuring decoder gives the
  // scene measurement (video on only); its result is the link "[tap]", which
  // one of `outputs` maps. The measuring decoder leaves out the frames no
  // other frame needs: the run then also tells whether it left any out
  // (tap_saw_every_frame).
  std::optional<std::string> tap;
};

// The full command line (ffmpeg first) that measures one segment, on one
// decoding and one filtering thread, with what rides along.
std::vector<std::string> measure_command(const std::filesystem::path& ffmpeg, const std::filesystem::path& segment,
                                         bool video, const MeasureRide& ride = {});

// Whether the measuring decoder gave every frame of the segment's first video
// stream, read from a run with a tap: only then did the tap see what a full
// decoding gives. False when the counts are not there.
bool tap_saw_every_frame(std::string_view diagnostics);

// The first word after the first "mean_volume:" as a number, else -91.
double parse_mean_volume(std::string_view diagnostics);
// Every readable "lavfi.scene_score=" value, one per line, in line order.
std::vector<double> parse_scene_scores(std::string_view diagnostics);
// Both figures from ffmpeg's diagnostic output (the scene score is the mean).
SegmentMeasure measure_from_output(std::string_view diagnostics);

}  // namespace kv
