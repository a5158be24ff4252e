#include "engine/media/stills.h"

#include <fmt/format.h>

#include "engine/base/process.h"
#include "engine/media/tool_lookup.h"

namespace fs = std::filesystem;

namespace kv {

std::expected<fs::path, std::string> make_thumbnail(const fs::path& video, const fs::path& output) {
  auto result = run(make_argv({tool_path("ffmpeg").native(), "-hide_banner", "-loglevel", "error", "-nostdin", "-y",
                               "-i", video.native(), "-ss", "0.5", "-frames:v", "1", "-vf",
                               "scale=480:-2:out_range=full,format=yuvj420p", "-q:v", "4", output.native()}),
                    run_options(ChildKind::still, Stdio::Inherit, Stdio::Inherit));
  if (!result) return std::unexpected(result.error());
  if (!result->status.success())
    return std::unexpected(fmt::format("ffmpeg exited with {}", result->status.describe()));
  return output;
}

}  // namespace kv
