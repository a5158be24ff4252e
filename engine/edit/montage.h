#pragma once
// The montage ("resumen"): the last seconds of 2 to 10 clips joined into one
// 1920x1080, 30 fps video with half-second cross-fades, in one ffmpeg run.
// The builders are pure; make_montage_job blocks until ffmpeg has ended, so
// call it from a blocking job, never from the main thread.
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/base/child_deadlines.h"

namespace kv {

inline constexpr double kMontageFade = 0.5;  // seconds, picture and sound alike
inline constexpr std::size_t kMontageMaxClips = 10;

// The piece of one clip that goes in: its last `wanted` seconds, the whole
// clip when it is shorter, at least 1.1 s unless the clip itself is shorter.
struct MontageSegment {
  double start = 0;
  double length = 0;
};
MontageSegment montage_segment(double clip_secs, double wanted_secs);

// The filter graph: each clip scaled and padded to 1920x1080 at 30 fps, then
// cross-faded into the next; with sound, each clip's sound resampled to
// 48 kHz stereo and cross-faded too. Final labels [x{last}] and [y{last}].
std::string montage_filter_graph(const std::vector<MontageSegment>& segments, bool sound);

// The length when the result cannot be measured: the segments less one fade
// per transition.
double montage_fallback_length(const std::vector<MontageSegment>& segments);

// ffmpeg's arguments after the program for one encoder run.
std::vector<std::string> montage_arguments(const std::vector<std::filesystem::path>& clips,
                                           const std::vector<MontageSegment>& segments, const std::string& graph,
                                           bool sound, std::string_view encoder,
                                           const std::vector<std::string_view>& encoder_args,
                                           const std::filesystem::path& output);

struct MontageOptions {
  // A run whose output has not grown for this long is killed: ffmpeg's
  // cross-fade can wait for ever on an input without enough picture.
  std::chrono::milliseconds stall_limit = child_stall_limit();
};

struct MontageResult {
  std::filesystem::path path;
  std::optional<std::filesystem::path> thumbnail;
  double duration_secs = 0;
  std::chrono::nanoseconds took{0};
};

// Renders the montage into `folder` as "resumen_{ms}.mp4" (a taken name moves
// to the next millisecond) with its still beside it. Short English errors:
// "un resumen lleva de 2 a 10 clips", the length probe's text, "clip too short
// for the fade: {file name}", "ffmpeg stalled", ffmpeg's last error line, the
// system's text, "no encoder". Nothing is left in the folder on failure.
std::expected<MontageResult, std::string> make_montage_job(const std::vector<std::filesystem::path>& clips,
                                                           const std::filesystem::path& folder, double seconds,
                                                           const MontageOptions& options = {});

}  // namespace kv
