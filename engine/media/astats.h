#pragma once
// ffmpeg as a loudness meter: the audio filter that prints one RMS level per
// window of mono audio (astats, printed by ametadata), and the reader of what
// it prints. The past-broadcast search listens in 2 s windows, the zoom punch
// in 0.5 s ones. Pure functions; any thread.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

// One window of the audio: its start (seconds) and RMS level (dB).
struct LoudnessWindow {
  double time = 0.0;
  double level = 0.0;
};

// The level of a window whose level does not read or is not finite: the
// analyser's silence.
inline constexpr double kUnreadableLevel = -91.0;

// The audio filter: 8 kHz mono in windows of `window_samples` samples, each
// window's RMS level printed with its time.
std::string astats_level_filter(int window_samples);

// Reads the filter's lines one at a time: a "pts_time:" line arms a window
// time; an "RMS_level=" line right after it gives the window (a level that
// does not read, or is not finite, is kUnreadableLevel). Every other line,
// and every line after a level, disarms.
class AstatsLineReader {
 public:
  std::optional<LoudnessWindow> line(std::string_view line);

 private:
  std::optional<double> armed_;
};

// Every window in a whole log (ffmpeg's standard error of the analysis).
std::vector<LoudnessWindow> loudness_windows(std::string_view log);

}  // namespace kv
