/*
 * Scores a window by adding loudness, chat and scene-change parts, each measured against the
 * histories of earlier windows. add_chat and pending_scene collect input between windows;
 * detect_moment consumes both, updates the histories, then opens, extends or closes the single
 * open moment. Calls must follow stream time, since last_end keeps moments from overlapping.
 */
#include "engine/analysis/moment_detector.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <vector>

namespace kv {
namespace {

// IEEE 754 totalOrder: -NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN.
std::int64_t total_order_key(double x) {
  auto bits = std::bit_cast<std::int64_t>(x);
  // For negatives this flips every bit but the sign, so larger magnitudes sort lower: -0.0 becomes
  // -1, just below +0.0 at 0.
  return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

void push_bounded(std::deque<double>& history, double value) {
  history.push_back(value);
  if (history.size() > MomentDetector::kHistory) history.pop_front();
}

}  // namespace

double quantile(std::vector<double> values, double q) {
  if (values.empty()) return 0.0;
  std::stable_sort(values.begin(), values.end(),
                   [](double a, double b) { return total_order_key(a) < total_order_key(b); });
  const double last = static_cast<double>(values.size() - 1);
  // Picks an existing element, without averaging: the median of 4 values is index round(1.5) = 2,
  // the upper middle one.
  const double index = std::round(std::clamp(q, 0.0, 1.0) * last);
  return values[static_cast<std::size_t>(index)];
}

double quantile(const std::deque<double>& values, double q) {
  return quantile(std::vector<double>(values.begin(), values.end()), q);
}

double robust_z(const std::deque<double>& values, double x, double floor) {
  const double median = quantile(values, 0.5);
  std::vector<double> deviations;
  deviations.reserve(values.size());
  for (double v : values) deviations.push_back(std::abs(v - median));
  const double mad = quantile(deviations, 0.5);
  // The floor keeps a flat history from dividing by zero: with all values 4, x = 10 and floor 2
  // the result is 3.
  return (x - median) / std::max(1.4826 * mad, floor);
}

void MomentDetector::add_chat(bool hype) {
  ++window_msgs;
  if (hype) ++window_hype;
  chat_seen = true;
}

std::optional<Moment> MomentDetector::detect_moment(double window_start, double window_end, double loud) {
  // Chat of the last three windows, this one included.
  recent_chat.emplace_back(window_msgs, window_hype);
  window_msgs = 0;
  window_hype = 0;
  if (recent_chat.size() >= 4) recent_chat.pop_front();
  double msgs = 0.0, hype = 0.0;
  for (const auto& [m, h] : recent_chat) {
    msgs += m;
    hype += h;
  }

  if (!std::isfinite(loud)) loud = kSilence;
  // Taken before this window is pushed, so warm-up counts earlier windows only.
  const std::size_t warm_up = volume_history.size();

  const double excess = std::max(loud - quantile(volume_history, 0.9), 0.0);
  // Half a point per dB above the 90th percentile: -12 against -20 adds 4; the cap of 6 is reached
  // at 12 dB.
  double score = std::min(0.5 * excess, 6.0);

  const double med = quantile(chat_history, 0.5);
  const double chat_z = robust_z(chat_history, msgs, std::max(std::sqrt(med), 2.0));
  const double hype_ratio = msgs > 0.0 ? hype / msgs : 0.0;
  // With median 4, msgs 12, hype 6 and a small spread, the gate is 8, chat_z is (12 - 4) / 2 = 4,
  // and the score gains 1 + 4 = 5.
  if (msgs >= std::max(2.0 * med, 6.0) && chat_seen) score += 2.0 * hype_ratio + std::clamp(chat_z, 0.0, 6.0);

  double scene_z = 0.0;
  if (pending_scene) {
    const double s = *pending_scene;
    pending_scene.reset();
    if (s >= 0.12 && scene_history.size() > 19) {
      scene_z = std::max(robust_z(scene_history, s, 0.03), 0.0);
      score += std::min(0.5 * scene_z, 2.5);
    }
    // Stored even when too weak or too early to score, so the history can fill.
    push_bounded(scene_history, s);
  }

  // Pushed after scoring, so a window is not compared with itself.
  push_bounded(volume_history, loud);
  push_bounded(chat_history, msgs);

  if (warm_up >= kWarmUp && score >= config.threshold && window_start >= last_end) {
    const double chat_ratio = chat_seen ? msgs / std::max(med, 1.0) : 0.0;
    if (open_moment) {
      Moment& m = *open_moment;
      // By default a window 100..102 opens 80..110; one at 108..110 moves the end to 118, and no
      // extension passes 140.
      m.end = std::min(window_end + config.post_roll, m.start + kMaxLength);
      // The other figures rise only when the score does, so a louder window with a lower score
      // leaves loud_db unchanged.
      if (score > m.score) {
        m.score = score;
        m.loud_db = std::max(m.loud_db, excess);
        m.chat_ratio = std::max(m.chat_ratio, chat_ratio);
        m.hype_ratio = std::max(m.hype_ratio, hype_ratio);
        m.scene_z = std::max(m.scene_z, scene_z);
      }
    } else {
      // Clamping to last_end trims the pre-roll where it would reach into the previous moment.
      open_moment = Moment{std::max({window_start - config.pre_roll, last_end, 0.0}),
                           window_end + config.post_roll,
                           score,
                           excess,
                           chat_ratio,
                           hype_ratio,
                           scene_z};
    }
  }

  if (open_moment && window_end >= open_moment->end) {
    Moment done = *open_moment;
    open_moment.reset();
    last_end = done.end;
    return done;
  }
  return std::nullopt;
}

}  // namespace kv
