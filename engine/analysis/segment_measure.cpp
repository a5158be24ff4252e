#include "engine/analysis/segment_measure.h"

#include "engine/analysis/decimal.h"

namespace kv {
namespace {

constexpr std::string_view kBlanks = " \t\n\r\v\f";
constexpr std::string_view kVolumeMarker = "mean_volume:";
constexpr std::string_view kSceneMarker = "lavfi.scene_score=";

// The text after the first marker up to the next one (or the end).
std::optional<std::string_view> after_marker(std::string_view text, std::string_view marker) {
  const auto at = text.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  text.remove_prefix(at + marker.size());
  return text.substr(0, text.find(marker));
}

}  // namespace

std::vector<std::string> measure_command(const std::filesystem::path& ffmpeg, const std::filesystem::path& segment,
                                         bool video) {
  std::vector<std::string> argv{ffmpeg.string(), "-hide_banner", "-nostdin"};
  if (video) argv.insert(argv.end(), {"-skip_frame:v", "noref"});
  argv.insert(argv.end(), {"-i", segment.string(), "-map", "0:a:0?", "-af", "volumedetect"});
  if (video) {
    argv.insert(argv.end(), {"-map", "0:v:0?", "-vf",
                             "fps=5,scale=96:-2,select='gte(scene,0)',metadata=print:key=lavfi.scene_score"});
  }
  argv.insert(argv.end(), {"-f", "null", "-"});
  return argv;
}

double parse_mean_volume(std::string_view diagnostics) {
  const auto rest = after_marker(diagnostics, kVolumeMarker);
  if (!rest) return -91.0;
  const auto first = rest->find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return -91.0;
  const std::string_view tail = rest->substr(first);
  return parse_decimal(tail.substr(0, tail.find_first_of(kBlanks))).value_or(-91.0);
}

std::vector<double> parse_scene_scores(std::string_view diagnostics) {
  std::vector<double> scores;
  while (!diagnostics.empty()) {
    const auto feed = diagnostics.find('\n');
    const std::string_view line = diagnostics.substr(0, feed);
    diagnostics.remove_prefix(feed == std::string_view::npos ? diagnostics.size() : feed + 1);
    auto value = after_marker(line, kSceneMarker);
    if (!value) continue;
    const auto first = value->find_first_not_of(kBlanks);
    if (first == std::string_view::npos) continue;
    *value = value->substr(first, value->find_last_not_of(kBlanks) - first + 1);
    if (const auto score = parse_decimal(*value)) scores.push_back(*score);
  }
  return scores;
}

SegmentMeasure measure_from_output(std::string_view diagnostics) {
  SegmentMeasure measure{parse_mean_volume(diagnostics), std::nullopt};
  const auto scores = parse_scene_scores(diagnostics);
  if (!scores.empty()) {
    double sum = 0.0;
    for (double s : scores) sum += s;
    measure.scene = sum / static_cast<double>(scores.size());
  }
  return measure;
}

}  // namespace kv
