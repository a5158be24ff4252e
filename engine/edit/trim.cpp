/*
 * Cuts a time range out of a clip by encoding it again, then checks that the result really holds a
 * picture. The check runs inside the render callback, so an empty result counts as a failed
 * render.
 */
#include "engine/edit/trim.h"

#include <fmt/format.h>

#include "engine/edit/derived_render.h"
#include "engine/media/encode.h"
#include "engine/media/probe.h"

namespace fs = std::filesystem;

namespace kv {

std::string_view trim_filter_graph() { return "[0:v]format=yuv420p[out]"; }

std::expected<fs::path, std::string> trim_clip_render(const fs::path& clip, double start, double end) {
  // The negated test also refuses times that are not numbers.
  if (!(end > start + 0.5)) return std::unexpected("el recorte debe durar al menos medio segundo");
  // ffmpeg "succeeds" on a range past the end with a file of no streams at
  // all; refuse it before starting anything.
  if (auto length = probe_duration(clip); length && start >= *length)
    return std::unexpected(fmt::format("the range starts at or past the clip's end ({:.3f} s)", *length));
  return render_and_claim(clip.parent_path(), derived_clip_names(clip, "recorte"), [&](const fs::path& output) {
    auto rendered = render_with_encoder(clip, output, trim_filter_graph(), {}, TimeRange{start, end});
    if (!rendered) return rendered;
    auto video = probe_has_stream(output, "v");
    // The lambda names no return type, so its returns must all spell out the same one.
    if (!video) return std::expected<void, std::string>(std::unexpected(video.error()));
    if (!*video) return std::expected<void, std::string>(std::unexpected("the trimmed clip has no picture"));
    return std::expected<void, std::string>();
  });
}

}  // namespace kv
