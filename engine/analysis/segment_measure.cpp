#include "engine/analysis/segment_measure.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include <fmt/format.h>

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

// The count `text` starts with (after spaces), and the text after it.
std::optional<std::pair<std::uint64_t, std::string_view>> leading_count(std::string_view text) {
  text.remove_prefix(std::min(text.find_first_not_of(' '), text.size()));
  std::uint64_t count = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), count);
  if (ec != std::errc() || end == text.data()) return std::nullopt;
  return std::pair{count, text.substr(static_cast<std::size_t>(end - text.data()))};
}

}  // namespace

std::vector<std::string> measure_command(const std::filesystem::path& ffmpeg, const std::filesystem::path& segment,
                                         bool video, const MeasureRide& ride) {
  constexpr std::string_view kScene = "fps=5,scale=96:-2,select='gte(scene,0)',metadata=print:key=lavfi.scene_score";
  const bool tap = video && ride.tap;
  // One thread each: a thread per core for a 2-second segment costs more CPU
  // in starting and handing frames over than the decoding saves, and the
  // decoders and filters give the same frames and figures on any number.
  std::vector<std::string> argv{ffmpeg.string(), "-hide_banner", "-nostdin", "-filter_threads", "1", "-threads", "1"};
  // The tap's graph has a thread setting of its own; the per-stream counts of
  // packets read and frames decoded are printed at the verbose level only.
  if (tap) argv.insert(argv.end(), {"-filter_complex_threads", "1", "-loglevel", "verbose"});
  if (video) argv.insert(argv.end(), {"-skip_frame:v", "noref"});
  argv.insert(argv.end(), {"-i", segment.string()});
  argv.insert(argv.end(), ride.inputs.begin(), ride.inputs.end());
  if (tap) {
    argv.insert(argv.end(), {"-filter_complex", fmt::format("[0:v:0]split[scene][taken];[scene]{}[scores];[taken]{}[tap]",
                                                            kScene, *ride.tap)});
  }
  argv.insert(argv.end(), {"-map", "0:a:0?", "-af", "volumedetect"});
  if (tap) {
    argv.insert(argv.end(), {"-map", "[scores]"});
  } else if (video) {
    argv.insert(argv.end(), {"-map", "0:v:0?", "-vf", std::string(kScene)});
  }
  argv.insert(argv.end(), {"-f", "null", "-"});
  argv.insert(argv.end(), ride.outputs.begin(), ride.outputs.end());
  return argv;
}

bool tap_saw_every_frame(std::string_view diagnostics) {
  // "  Input stream #0:0 (video): 60 packets read (2215213 bytes); 60 frames decoded; "
  constexpr std::string_view kStream = "Input stream #0:", kVideo = "(video):";
  while (!diagnostics.empty()) {
    const auto feed = diagnostics.find('\n');
    const std::string_view line = diagnostics.substr(0, feed);
    diagnostics.remove_prefix(feed == std::string_view::npos ? diagnostics.size() : feed + 1);
    const auto stream = line.find(kStream);
    const auto video = stream == std::string_view::npos ? stream : line.find(kVideo, stream);
    if (video == std::string_view::npos) continue;
    // The first video stream is the one the measurement and the tap read.
    const auto packets = leading_count(line.substr(video + kVideo.size()));
    if (!packets || !packets->second.starts_with(" packets read")) return false;
    const auto semicolon = packets->second.find(';');
    if (semicolon == std::string_view::npos) return false;
    const auto frames = leading_count(packets->second.substr(semicolon + 1));
    return frames && frames->second.starts_with(" frames decoded") && frames->first == packets->first;
  }
  return false;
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
