/*
 * Builds the filter text for ffmpeg and turns its printed lines back into windows. A window spans
 * two lines, so the reader carries the time from one call to the next, and lines must be given in
 * their printed order. The whole-log function cuts the text at line feeds and feeds one such
 * reader.
 */
#include "engine/media/astats.h"

#include <charconv>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "engine/base/text.h"

namespace kv {

std::string astats_level_filter(int window_samples) {
  // Resampling comes first, so the window is counted at 8000 samples a second: 16000 samples make
  // 2 s. With p=0 a short last window is not padded with silence, and reset=1 starts the
  // statistics afresh for each window.
  return fmt::format(
      "aresample={},pan=mono|c0=c0,asetnsamples=n={}:p=0,astats=metadata=1:reset=1,"
      "ametadata=print:key=lavfi.astats.Overall.RMS_level",
      8000, window_samples);
}

namespace {

// The whole text as a number; "inf", "-inf" and "nan" read too.
std::optional<double> read_double(std::string_view text) {
  // from_chars takes a minus sign but no plus.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

std::optional<LoudnessWindow> AstatsLineReader::line(std::string_view line) {
  static constexpr std::string_view kTime = "pts_time:";
  static constexpr std::string_view kLevel = "RMS_level=";
  // Taking the time out before looking at the line disarms the reader on every path; only a time
  // line arms it again.
  std::optional<double> armed = std::exchange(armed_, std::nullopt);
  if (auto at = line.find(kTime); at != std::string_view::npos) {
    std::string_view rest = line.substr(at + kTime.size());
    std::size_t start = 0;
    while (start < rest.size() && is_space(rest[start])) ++start;
    std::size_t end = start;
    while (end < rest.size() && !is_space(rest[end])) ++end;
    // A time that does not read leaves the reader disarmed, so the level after it gives no window.
    armed_ = read_double(rest.substr(start, end - start));
    return std::nullopt;
  }
  if (auto at = line.find(kLevel); at != std::string_view::npos && armed) {
    auto level = read_double(trim_white_space(line.substr(at + kLevel.size())));
    if (!level || !std::isfinite(*level)) level = kUnreadableLevel;
    return LoudnessWindow{*armed, *level};
  }
  return std::nullopt;
}

std::vector<LoudnessWindow> loudness_windows(std::string_view log) {
  std::vector<LoudnessWindow> windows;
  AstatsLineReader reader;
  while (!log.empty()) {
    const std::size_t at = log.find('\n');
    if (auto window = reader.line(log.substr(0, at))) windows.push_back(*window);
    // A last line without a line feed has been read by now.
    if (at == std::string_view::npos) break;
    log.remove_prefix(at + 1);
  }
  return windows;
}

}  // namespace kv
