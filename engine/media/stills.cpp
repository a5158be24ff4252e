#include "engine/media/stills.h"

#include <system_error>

#include <fmt/format.h>

#include "engine/base/process.h"
#include "engine/media/tool_lookup.h"

namespace fs = std::filesystem;

namespace kv {

std::string ffmpeg_file_input(const fs::path& path) { return "file:" + path.native(); }

std::vector<std::string> still_command(std::string_view input, const fs::path& output) {
  // The frame is picked by "trim" at the head of the filter chain: the same
  // frame an output "-ss 0.5" picks, but the frames before it are dropped
  // before they are scaled rather than after (the scaling was most of the
  // work). One decoding thread and one filter thread: a still is a handful of
  // small frames, and starting a thread per core cost more than the work on
  // a busy machine. Neither changes a byte of the picture. "-update 1": one
  // picture written under the name as given, where the image writer would
  // otherwise read "%d" and the like as a number pattern.
  return make_argv({tool_path("ffmpeg").native(),
                    "-hide_banner",
                    "-loglevel",
                    "error",
                    "-nostdin",
                    "-y",
                    "-filter_threads",
                    "1",
                    "-threads",
                    "1",
                    "-i",
                    input,
                    "-frames:v",
                    "1",
                    "-vf",
                    "trim=start=0.5,scale=480:-2:out_range=full,format=yuvj420p",
                    "-q:v",
                    "4",
                    "-update",
                    "1",
                    output.native()});
}

bool still_written(const fs::path& still) {
  std::error_code ec;
  const auto status = fs::symlink_status(still, ec);
  if (ec || !fs::is_regular_file(status)) return false;
  const auto size = fs::file_size(still, ec);
  return !ec && size > 0;
}

std::expected<fs::path, std::string> make_thumbnail(const fs::path& video, const fs::path& output) {
  // An older picture under the name would pass for this video's when ffmpeg
  // writes none.
  std::error_code ignored;
  fs::remove(output, ignored);
  auto result = run(still_command(ffmpeg_file_input(video), output),
                    run_options(ChildKind::still, Stdio::Inherit, Stdio::Inherit));
  if (!result) return std::unexpected(result.error());
  if (!result->status.success())
    return std::unexpected(fmt::format("ffmpeg exited with {}", result->status.describe()));
  if (!still_written(output)) return std::unexpected("no picture at 0.5 s");
  return output;
}

}  // namespace kv
