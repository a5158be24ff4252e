#include "engine/vod/vod_search.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "engine/base/text.h"

namespace kv {

std::string vod_listen_filter() {
  return fmt::format(
      "aresample={},pan=mono|c0=c0,asetnsamples=n={}:p=0,astats=metadata=1:reset=1,"
      "ametadata=print:key=lavfi.astats.Overall.RMS_level",
      8000, 16000);
}

namespace {

// The whole text as a number; "inf", "-inf" and "nan" read too.
std::optional<double> read_double(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

std::optional<VodSample> AstatsLineReader::line(std::string_view line) {
  static constexpr std::string_view kTime = "pts_time:";
  static constexpr std::string_view kLevel = "RMS_level=";
  std::optional<double> armed = std::exchange(armed_, std::nullopt);
  if (auto at = line.find(kTime); at != std::string_view::npos) {
    std::string_view rest = line.substr(at + kTime.size());
    std::size_t start = 0;
    while (start < rest.size() && is_space(rest[start])) ++start;
    std::size_t end = start;
    while (end < rest.size() && !is_space(rest[end])) ++end;
    armed_ = read_double(rest.substr(start, end - start));
    return std::nullopt;
  }
  if (auto at = line.find(kLevel); at != std::string_view::npos && armed) {
    auto level = read_double(trim_white_space(line.substr(at + kLevel.size())));
    if (!level || !std::isfinite(*level)) level = MomentDetector::kSilence;
    return VodSample{*armed, *level};
  }
  return std::nullopt;
}

std::vector<Moment> choose_vod_moments(std::vector<Moment> detected, const std::vector<VodSample>& samples,
                                       std::size_t count) {
  std::stable_sort(detected.begin(), detected.end(),
                   [](const Moment& a, const Moment& b) { return a.score > b.score; });
  if (detected.size() > count) detected.resize(count);

  if (detected.size() < count) {
    std::vector<std::size_t> order(samples.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return samples[a].level > samples[b].level; });
    for (std::size_t i : order) {
      if (detected.size() >= count) break;
      double t = samples[i].time;
      Moment candidate;
      candidate.start = std::max(t - 20.0, 0.0);
      candidate.end = t + 10.0;
      bool too_close = std::any_of(detected.begin(), detected.end(), [&](const Moment& m) {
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
