#pragma once
// The moment detector: scores consecutive short windows (2-second segments of
// a live stream, or 2 s of a past broadcast's audio) against robust statistics
// of the last 120 windows and opens, extends and closes moments around the
// windows that stand out. Pure computation: no clock, no I/O, no locks; one
// instance belongs to one thread for its whole life.
#include <cstdint>
#include <deque>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "engine/records.h"

namespace kv {

struct AnalyserConfig {
  double threshold = 3.0;  // score a window must reach to open or extend a moment
  double pre_roll = 20.0;  // seconds a new moment starts before its first scoring window
  double post_roll = 8.0;  // seconds a moment runs past its last scoring window
  bool video = true;       // measure the scene-change score (read by the analyser only)
};

struct Moment {
  double start = 0.0;  // never negative
  double end = 0.0;
  double score = 0.0;       // highest window score while open
  double loud_db = 0.0;     // loudness excess over the 90th percentile (dB, >= 0)
  double chat_ratio = 0.0;  // recent messages over the typical count; 0 without chat
  double hype_ratio = 0.0;  // share of laughter or hype among them
  double scene_z = 0.0;     // robust z-score of the scene change, >= 0
};

// The clip's figures of a moment: score, loudDb, chatRatio, hype, action.
inline Highlight highlight_of(const Moment& m) {
  return Highlight{m.score, m.loud_db, m.chat_ratio, m.hype_ratio, m.scene_z};
}

// The element at index round(q x (n - 1)) of the sorted values (IEEE total
// order), halves away from zero; 0.0 for no values. q is clamped to 0..1.
double quantile(std::vector<double> values, double q);
double quantile(const std::deque<double>& values, double q);
// (x - median) / max(1.4826 x median absolute deviation, floor).
double robust_z(const std::deque<double>& values, double x, double floor);

struct MomentDetector {
  static constexpr std::size_t kHistory = 120;
  static constexpr std::size_t kWarmUp = 20;
  static constexpr double kMaxLength = 60.0;
  static constexpr double kSilence = -91.0;

  explicit MomentDetector(AnalyserConfig c = {}) : config(c) {}

  AnalyserConfig config;
  std::deque<double> volume_history;
  std::deque<double> chat_history;
  std::deque<double> scene_history;
  std::deque<std::pair<std::uint32_t, std::uint32_t>> recent_chat;  // (messages, hype), last three windows
  std::uint32_t window_msgs = 0;
  std::uint32_t window_hype = 0;
  bool chat_seen = false;
  std::optional<double> pending_scene;
  std::optional<Moment> open_moment;
  double last_end = -std::numeric_limits<double>::infinity();

  // One chat message since the last window.
  void add_chat(bool hype);
  // Scores the window [start, end] with its loudness in dB (not finite counts
  // as -91); gives a moment when one closes at this window. Consumes the chat
  // counters and pending_scene.
  std::optional<Moment> detect_moment(double window_start, double window_end, double loud);
};

}  // namespace kv
