/*
 * Turns the detector's moments and the loudness windows into the time ranges, section strings and
 * file names that a download needs. choose_vod_moments settles which ranges are wanted and in
 * which order; the other functions spell a range or a path for yt-dlp. The results depend on the
 * arguments alone, with no shared state.
 */
#include "engine/vod/vod_search.h"

#include <algorithm>

#include <fmt/format.h>

namespace kv {

std::string vod_listen_filter() { return astats_level_filter(16000); }

std::vector<Moment> choose_vod_moments(std::vector<Moment> detected, const std::vector<LoudnessWindow>& samples,
                                       std::size_t count) {
  std::stable_sort(detected.begin(), detected.end(),
                   [](const Moment& a, const Moment& b) { return a.score > b.score; });
  if (detected.size() > count) detected.resize(count);

  if (detected.size() < count) {
    std::vector<std::size_t> order(samples.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Sorts indices because samples is const; windows of equal level keep their order in samples.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return samples[a].level > samples[b].level; });
    for (std::size_t i : order) {
      if (detected.size() >= count) break;
      double t = samples[i].time;
      Moment candidate;
      // A window at t = 100 gives [80, 110]; at t = 5 the start is held at 0, giving [0, 15].
      candidate.start = std::max(t - 20.0, 0.0);
      candidate.end = t + 10.0;
      bool too_close = std::any_of(detected.begin(), detected.end(), [&](const Moment& m) {
        // With [80, 110] chosen, [120, 150] is still too close: the gap must exceed 10 s. Earlier
        // fill-ins are tested too, so one loud stretch does not yield overlapping clips.
        return candidate.end + 10.0 >= m.start && candidate.start <= m.end + 10.0;
      });
      if (!too_close) detected.push_back(candidate);
    }
  }
  std::stable_sort(detected.begin(), detected.end(),
                   [](const Moment& a, const Moment& b) { return a.start < b.start; });
  return detected;
}

std::string vod_section(const Moment& moment) { return fmt::format("*{:.1f}-{:.1f}", moment.start, moment.end); }

std::string ytdlp_output_template(const std::filesystem::path& path) {
  std::string out;
  for (char c : path.native()) {
    out += c;
    if (c == '%') out += '%';
  }
  return out;
}

std::filesystem::path vod_clip_path(const std::filesystem::path& folder, std::uint64_t ms, std::uint64_t n) {
  return folder / fmt::format("vod_{}_{}.mp4", ms, n);
}

}  // namespace kv
