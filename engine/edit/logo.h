#pragma once
// The logo overlay: a copy of a clip with the brand's logo burnt into one
// corner ("{stem}_marca.mp4", then "_marca2"...). The builders are pure;
// apply_logo blocks until ffmpeg has ended, so call it from a blocking job,
// never from the main thread.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace kv {

// "top-left" 0, "top-right" 1, "bottom-left" 2, anything else 3 (bottom-right).
int logo_corner_index(std::string_view corner);
// The overlay position of a corner index, with a margin of 3 % of the clip's
// height on both axes: "W-w-H*0.03:H*0.03" for top-right.
std::string_view logo_position(int corner_index);
// The logo's height in pixels: the fraction of the clip's height rounded
// (halves away from zero), at least 16, then made even.
std::uint32_t logo_height_px(double fraction, std::uint32_t clip_height);
// The clip scaled to its own height (even width), the logo scaled to its
// height, fully opaque, laid over at the position, converted to 4:2:0.
std::string logo_filter_graph(std::uint32_t clip_height, std::uint32_t logo_height, std::string_view position);

// The path of the new clip beside the source, or a short English error
// ("could not read the video size", the encoder's text, the system's text).
// Nothing is left beside the clip on failure.
std::expected<std::filesystem::path, std::string> apply_logo(const std::filesystem::path& clip,
                                                             const std::filesystem::path& logo, int corner_index,
                                                             double logo_fraction);

}  // namespace kv
