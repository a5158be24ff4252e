/*
 * Turns face samples into crop decisions by arithmetic alone. analysis_size sets the size of the
 * frames to be examined; camera_box_from_fractions and auto_camera_box give a camera box in even
 * pixels, and face_track gives a smoothed horizontal path over time. The last three return nullopt
 * when their conditions are not met, which lets the caller try something else.
 */
#include "engine/render/face_rules.h"

#include <algorithm>
#include <cmath>

namespace kv {

namespace {

// Drops the fraction, then the lowest bit: 271.9 becomes 270.
std::uint32_t even(double value) { return static_cast<std::uint32_t>(value) & ~1u; }

// The upper middle of the sorted values.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  // The list must not be empty; callers make sure of it through faces_common_enough.
  return values[values.size() / 2];
}

std::vector<const FaceSample*> with_face(const std::vector<FaceSample>& samples) {
  std::vector<const FaceSample*> present;
  for (const auto& s : samples)
    if (s.present) present.push_back(&s);
  return present;
}

// Faces in at least 30 % of the samples.
bool faces_common_enough(std::size_t present, std::size_t all) {
  return present > 0 && static_cast<double>(present) >= 0.3 * static_cast<double>(all);
}

template <class Field>
double median_of(const std::vector<const FaceSample*>& present, Field field) {
  std::vector<double> values;
  for (const FaceSample* s : present) values.push_back(s->*field);
  return median(std::move(values));
}

}  // namespace

AnalysisSize analysis_size(std::uint32_t width, std::uint32_t height) {
  const std::uint32_t aw = width < 480 ? (width & ~1u) : 480;
  if (width == 0) return {aw, 2};
  // 1920 x 1080 gives 1080 * 480 / 1920 = 270 rows.
  const double scaled = std::round(static_cast<double>(height) * aw / width);
  return {aw, std::max<std::uint32_t>(even(scaled), 2)};
}

std::optional<CameraBox> camera_box_from_fractions(const std::array<double, 4>& box, std::uint32_t width,
                                                   std::uint32_t height) {
  const auto [x, y, w, h] = box;
  for (double v : box)
    if (!std::isfinite(v) || v < 0 || v > 1) return std::nullopt;
  // The extra 0.001 forgives rounding in fractions meant to add up to 1.
  if (y + h > 1.001 || x + w > 1.001 || w < 0.02 || h < 0.02) return std::nullopt;
  return CameraBox{even(x * width), even(y * height), std::max(even(w * width), 2u), std::max(even(h * height), 2u)};
}

std::optional<CameraBox> auto_camera_box(const std::vector<FaceSample>& samples, std::uint32_t width,
                                         std::uint32_t height) {
  const auto present = with_face(samples);
  if (!faces_common_enough(present.size(), samples.size())) return std::nullopt;
  const double mx = median_of(present, &FaceSample::cx);
  const double my = median_of(present, &FaceSample::cy);
  const double ms = median_of(present, &FaceSample::size);
  if (ms < 0.025 || ms > 0.15) return std::nullopt;
  // A face near the middle both ways is taken for the main picture, not a camera inset.
  if (std::abs(mx - 0.5) <= 0.15 && std::abs(my - 0.5) <= 0.15) return std::nullopt;
  const auto steady = std::count_if(present.begin(), present.end(),
                                    [&](const FaceSample* s) { return std::abs(s->cx - mx) < 0.04; });
  if (static_cast<double>(steady) < 0.8 * static_cast<double>(present.size())) return std::nullopt;

  const double W = width, H = height;
  const double k = 1080.0 / 700.0;
  double w = std::min(3.4 * ms * W, W);
  const double h = std::min(w / k, H);
  // Taken back from h, so the 1080:700 shape survives when the height was capped. A median size of
  // 0.1 in 1920 x 1080 gives 652.8 x 423.1, returned as 652 x 422.
  w = h * k;
  const double x = std::clamp(mx * W - w / 2, 0.0, W - w);
  const double y = std::clamp(my * H - 0.42 * h, 0.0, H - h);
  return CameraBox{even(x), even(y), even(w), even(h)};
}

std::optional<std::vector<FaceKeyframe>> face_track(const std::vector<FaceSample>& samples, std::uint32_t width,
                                                    std::uint32_t height) {
  if (width == 0) return std::nullopt;
  // The share of the width a 9:16 window takes, 0.316 for 1920 x 1080. From 1 up there is no room
  // to move sideways.
  const double a = (height * 9.0 / 16.0) / width;
  if (a >= 1) return std::nullopt;
  const auto present = with_face(samples);
  if (!faces_common_enough(present.size(), samples.size())) return std::nullopt;
  const double ms = median_of(present, &FaceSample::size);
  const double mx = median_of(present, &FaceSample::cx);
  if (ms < 0.08) return std::nullopt;
  if (ms < 0.15 && (mx < 0.2 || mx > 0.8)) return std::nullopt;

  const std::size_t n = samples.size();
  std::vector<double> series(n);
  // Samples before the first face take its position; later gaps hold the last one seen.
  double previous = present.front()->cx;
  for (std::size_t i = 0; i < n; ++i) {
    if (samples[i].present) previous = samples[i].cx;
    series[i] = previous;
  }
  std::vector<double> smooth(n);
  for (std::size_t l = 0; l < n; ++l) {
    // A window of up to five samples, shorter at the ends, so a single stray detection does not
    // move the path.
    const std::size_t from = l >= 2 ? l - 2 : 0;
    const std::size_t to = std::min(l + 3, n);
    smooth[l] = median(std::vector<double>(series.begin() + from, series.begin() + to));
  }

  std::vector<FaceKeyframe> keyframes;
  double e = smooth[0];
  bool moving = false;
  for (std::size_t l = 0; l < n; ++l) {
    const double d = std::abs(smooth[l] - e);
    // Two thresholds prevent jitter: movement starts above 0.05 and goes on until within 0.01.
    moving = moving ? d > 0.01 : d > 0.05;
    if (moving) e += (smooth[l] - e) * 0.35;
    // 0 is the window at the left edge, reached at e = a / 2, and 1 at the right edge, at e = 1 -
    // a / 2.
    keyframes.push_back({l * 0.25, std::clamp((e - a / 2) / (1 - a), 0.0, 1.0)});
  }
  if (keyframes.size() < 121) return keyframes;
  // Rounded up, so at most 120 keyframes plus the last one remain: 300 samples give step 3, 100
  // keyframes and the final one.
  const std::size_t step = (n + 119) / 120;
  std::vector<FaceKeyframe> thinned;
  for (std::size_t i = 0; i < keyframes.size(); i += step) thinned.push_back(keyframes[i]);
  if ((keyframes.size() - 1) % step != 0) thinned.push_back(keyframes.back());
  return thinned;
}

}  // namespace kv
