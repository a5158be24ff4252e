/*
 * Draws a logo into one corner of a clip and saves the result as a new file beside it. apply_logo
 * probes the clip's height, derives the logo's height from it, writes both into a filter graph and
 * lets render_and_claim run the encoder and name the output.
 */
#include "engine/edit/logo.h"

#include <cmath>

#include <fmt/format.h>

#include "engine/edit/derived_render.h"
#include "engine/media/encode.h"
#include "engine/media/probe.h"

namespace fs = std::filesystem;

namespace kv {

int logo_corner_index(std::string_view corner) {
  if (corner == "top-left") return 0;
  if (corner == "top-right") return 1;
  if (corner == "bottom-left") return 2;
  return 3;
}

std::string_view logo_position(int corner_index) {
  switch (corner_index) {
    case 0:
      // W and H are the frame's size, w and h the logo's. The margin is 3 percent of the height on
      // both axes, 32.4 pixels at 1080.
      return "H*0.03:H*0.03";
    case 1:
      return "W-w-H*0.03:H*0.03";
    case 2:
      return "H*0.03:H-h-H*0.03";
    default:
      return "W-w-H*0.03:H-h-H*0.03";
  }
}

std::uint32_t logo_height_px(double fraction, std::uint32_t clip_height) {
  const double wanted = std::round(fraction * static_cast<double>(clip_height));  // halves away from zero
  // Anything below the floor (a negative or NaN fraction from a hand-edited
  // brand.json among it) takes the floor.
  std::uint32_t height = 16;
  // Tested before the cast, because converting a double beyond the range of the integer type is
  // undefined.
  if (wanted >= 4294967295.0)
    height = 4294967295u;
  else if (wanted >= 16.0)
    height = static_cast<std::uint32_t>(wanted);
  // Clears the lowest bit to make the height even: 0.15 of 1100 gives 165 and becomes 164.
  return height & ~std::uint32_t{1};
}

std::string logo_filter_graph(std::uint32_t clip_height, std::uint32_t logo_height, std::string_view position) {
  // A width of -2 keeps the aspect ratio and gives an even number, which suits the halved chroma
  // of yuv420p.
  return fmt::format(
      "[0:v]scale=-2:{}:flags=lanczos[v];[1:v]scale=-2:{}:flags=lanczos,format=rgba,colorchannelmixer=aa={:.2f}[m];"
      "[v][m]overlay={},format=yuv420p[out]",
      clip_height, logo_height, 1.0, position);
}

std::expected<fs::path, std::string> apply_logo(const fs::path& clip, const fs::path& logo, int corner_index,
                                                double logo_fraction) {
  auto clip_height = probe_height(clip);
  if (!clip_height) return std::unexpected(clip_height.error());
  const std::string graph =
      logo_filter_graph(*clip_height, logo_height_px(logo_fraction, *clip_height), logo_position(corner_index));
  return render_and_claim(clip.parent_path(), derived_clip_names(clip, "marca"), [&](const fs::path& output) {
    return render_with_encoder(clip, output, graph, {logo}, std::nullopt);
  });
}

}  // namespace kv
