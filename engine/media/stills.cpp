#include "engine/media/stills.h"

#include <fmt/format.h>

#include "engine/base/process.h"
#include "engine/media/tool_lookup.h"

namespace fs = std::filesystem;

namespace kv {

std::string ffmpeg_file_input(const fs::path& path) { return "file:" + path.native(); }

std::vector<std::string> still_command(std::string_view input, const fs::path& output) {
  // "-update 1": one picture written under the name as given, where the
  // image writer would otherwise read "%d" and the like as a number pattern.
  return make_argv({tool_path("ffmpeg").native(), "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-i", input,
                    "-ss", "0.5", "-frames:v", "1", "-vf", "scale=480:-2:out_range=full,format=yuvj420p", "-q:v",
                    "4", "-update", "1", output.native()});
}

std::expected<fs::path, std::string> make_thumbnail(const fs::path& video, const fs::path& output) {
  auto result = run(still_command(ffmpeg_file_input(video), output),
                    run_options(ChildKind::still, Stdio::Inherit, Stdio::Inherit));
  if (!result) return std::unexpected(result.error());
  if (!result->status.success())
    return std::unexpected(fmt::format("ffmpeg exited with {}", result->status.describe()));
  return output;
}

}  // namespace kv
