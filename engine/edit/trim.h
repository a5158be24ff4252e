#pragma once
// Trimming: a piece of a clip re-encoded into a new clip beside it
// ("{stem}_recorte.mp4", then "_recorte2"...). Blocks until ffmpeg has
// ended: call it from a blocking job, never from the main thread.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace kv {

// The picture converted to 4:2:0; the sound goes through as it is.
std::string_view trim_filter_graph();

// The path of the new clip, or a short English error: "el recorte debe durar
// al menos medio segundo" (a piece of 0.5 s or less), a range that starts at
// or past the clip's end, a render that gave no picture, the encoder's text.
// Nothing is left beside the clip on failure.
std::expected<std::filesystem::path, std::string> trim_clip_render(const std::filesystem::path& clip, double start,
                                                                   double end);

}  // namespace kv
