/*
 * Finds the loudest moment of a clip and writes the filter text that zooms in on it.
 * find_zoom_window runs ffmpeg, takes the loudness windows from its log and lets zoom_window_from
 * decide. The resulting ZoomWindow goes to apply_zoom_punch, or straight to zoom_stage for a
 * picture of another size.
 */
#include "engine/render/zoom.h"

#include <algorithm>
#include <compare>

#include <fmt/format.h>

#include "engine/analysis/moment_detector.h"
#include "engine/base/process.h"
#include "engine/base/utf8.h"
#include "engine/media/astats.h"
#include "engine/media/tool_lookup.h"

namespace kv {

ZoomWindow zoom_window_from(const std::vector<LoudnessWindow>& windows) {
  if (windows.size() < 6) return {};
  const LoudnessWindow* loudest = &windows.front();
  std::vector<double> levels;
  for (const auto& w : windows) {
    // strong_order ranks every double, NaN included, and >= lets a later equal window replace an
    // earlier one.
    if (std::strong_order(w.level, loudest->level) >= 0) loudest = &w;
    levels.push_back(w.level);
  }
  if (loudest->level - quantile(levels, 0.5) < 6.0) return {};
  // A loudest window at 12.0 s gives a zoom from 11.9 to 13.3 s.
  return ZoomWindow{true, std::max(loudest->time - 0.1, 0.0), loudest->time + 1.3};
}

std::vector<std::string> zoom_analysis_command(const std::filesystem::path& clip) {
  // The levels are read from the log, so a quieter -loglevel than info would lose them.
  return make_argv({tool_path("ffmpeg").native(), "-hide_banner", "-nostdin", "-loglevel", "info", "-i", clip.native(),
                    "-map", "0:a:0?", "-af", astats_level_filter(4000), "-f", "null", "-"});
}

ZoomWindow find_zoom_window(const std::filesystem::path& clip) {
  RunOptions options;
  options.spawn.out = Stdio::Null;
  // Each half second of sound adds its lines to the log as it is measured.
  options.stall = piped_output_watch();
  auto result = run(zoom_analysis_command(clip), options);
  if (!result) return {};
  return zoom_window_from(loudness_windows(lossy_utf8(result->err)));
}

std::string zoom_stage(std::string_view in, int width, int height, std::string_view out, const ZoomWindow& window) {
  // 1.2 x an even size is a whole number of pixels for the sizes used here.
  const int zoomed_w = width * 6 / 5;
  const int zoomed_h = height * 6 / 5;
  // 1080 x 1920 grows to 1296 x 2304, and crop without a position keeps the centre, cutting 108
  // columns from each side and 192 rows from top and bottom. The inner labels are built from the
  // input label, so stages in one graph need different inputs.
  return fmt::format(
      "[{0}]split=2[{0}a][{0}b];[{0}b]scale={1}:{2}:flags=bicubic,crop={3}:{4}[{0}z];"
      "[{0}a][{0}z]overlay=0:0:enable='between(t,{5:.2f},{6:.2f})'[{7}]",
      in, zoomed_w, zoomed_h, width, height, window.start, window.end, out);
}

std::string apply_zoom_punch(const ZoomWindow& window, std::string_view base_graph) {
  if (window.on) return fmt::format("{};{}", base_graph, zoom_stage("b0", 1080, 1920, "v0", window));
  std::string graph(base_graph);
  // Without zoom the label is renamed, so whatever follows can start from [v0] in both cases.
  for (std::size_t at = graph.find("[b0]"); at != std::string::npos; at = graph.find("[b0]", at + 4))
    graph.replace(at, 4, "[v0]");
  return graph;
}

}  // namespace kv
