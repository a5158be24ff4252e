/*
 * Wraps ffmpeg and ffprobe command lines for making and examining media. Functions that make a
 * file go through run_ok and pass a failure on as an error text; those that examine one go through
 * output_of and give an empty string instead, so a failed probe looks like empty output. The
 * folder helpers list entry names and can narrow them to this process's temporary files.
 */
#include "support/edit_media.h"

#include <algorithm>

#include <unistd.h>

#include <fmt/format.h>

#include "desktop/core/json_writer.h"
#include "engine/base/process.h"
#include "engine/base/temp_name.h"
#include "support/fake_tools.h"

namespace fs = std::filesystem;

namespace kv::test {

namespace {

// real_tool leaves out the shared tools folder, so a FakeTool of the same name is not picked from
// there. The bare name is the fallback when the search finds nothing.
std::string ffmpeg() { return real_tool("ffmpeg").value_or("ffmpeg").native(); }
std::string ffprobe() { return real_tool("ffprobe").value_or("ffprobe").native(); }

std::expected<void, std::string> run_ok(const std::vector<std::string>& argv) {
  auto result = kv::run(argv);
  // An error here means there is no exit status to look at; a tool that ran and failed is reported
  // below with its own error output.
  if (!result) return std::unexpected(result.error());
  if (!result->status.success()) return std::unexpected(result->err);
  return {};
}

std::string output_of(const std::vector<std::string>& argv) {
  auto result = kv::run(argv);
  if (!result || !result->status.success()) return "";
  return result->out;
}

std::string without_line_ends(std::string text) {
  std::erase(text, '\n');
  std::erase(text, '\r');
  return text;
}

}  // namespace

std::expected<void, std::string> make_song(const fs::path& file, double secs) {
  return run_ok({ffmpeg(), "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                 fmt::format("sine=frequency=220:sample_rate=44100:duration={}", secs), file.native()});
}

std::expected<void, std::string> make_png(const fs::path& file, int width, int height, std::string_view colour) {
  // The colour source lasts a second and gives many frames; the limit of one frame makes the
  // output a single picture.
  return run_ok({ffmpeg(), "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                 fmt::format("color=c={}:s={}x{}:d=1", colour, width, height), "-frames:v", "1", file.native()});
}

std::expected<void, std::string> make_colour_clip(const fs::path& file, std::string_view colour, int width, int height,
                                                  double secs, bool audio) {
  std::vector<std::string> argv = {
      ffmpeg(),    "-hide_banner",
      "-loglevel", "error",
      "-nostdin",  "-y",
      "-f",        "lavfi",
      "-i",        fmt::format("color=c={}:s={}x{}:r=25:d={}", colour, width, height, secs)};
  if (audio) argv.insert(argv.end(), {"-f", "lavfi", "-i", fmt::format("sine=frequency=440:duration={}", secs)});
  // H.264 in yuv420p needs an even width and height, since the colour planes have half the size in
  // both directions.
  argv.insert(argv.end(), {"-c:v", "libx264", "-pix_fmt", "yuv420p"});
  if (audio) argv.insert(argv.end(), {"-c:a", "aac"});
  argv.push_back(file.native());
  return run_ok(argv);
}

std::expected<void, std::string> remux(const fs::path& from, const fs::path& to,
                                       const std::vector<std::string>& options) {
  std::vector<std::string> argv = {ffmpeg(), "-hide_banner", "-loglevel", "error", "-nostdin",
                                   "-y",     "-i",           from.native(), "-c",   "copy"};
  // ffmpeg applies options to the next file named, so these must stand after the input and before
  // the output.
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(to.native());
  return run_ok(argv);
}

std::string video_stream_md5(const fs::path& file) {
  // The streamhash muxer writes one line per stream mapped; with the line ends removed the result
  // can be compared as one string.
  return without_line_ends(output_of({ffmpeg(), "-hide_banner", "-loglevel", "error", "-nostdin", "-i", file.native(),
                                      "-map", "0:v", "-c", "copy", "-f", "streamhash", "-hash", "md5", "-"}));
}

std::string first_frame_rgb(const fs::path& file) {
  // The bytes are returned untouched: removing line ends, as video_stream_md5 does, would drop
  // colour values 10 and 13.
  return output_of({ffmpeg(), "-hide_banner", "-loglevel", "error", "-nostdin", "-i", file.native(), "-frames:v", "1",
                    "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
}

std::string stream_kinds(const fs::path& file) {
  std::string kinds =
      output_of({ffprobe(), "-v", "error", "-show_entries", "stream=codec_type", "-of", "csv=p=0", file.native()});
  // "video\naudio\n" becomes "video,audio," and the loop below takes off the last comma.
  std::ranges::replace(kinds, '\n', ',');
  while (!kinds.empty() && kinds.back() == ',') kinds.pop_back();
  return kinds;
}

std::string frame_rate(const fs::path& file) {
  return without_line_ends(output_of({ffprobe(), "-v", "error", "-select_streams", "v:0", "-show_entries",
                                      "stream=r_frame_rate", "-of", "csv=p=0", file.native()}));
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  // With an error code, a folder that cannot be opened gives an empty list instead of an
  // exception.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
  std::ranges::sort(names);
  return names;
}

std::vector<std::string> temporary_entries(const fs::path& folder, std::string_view role) {
  std::vector<std::string> names = names_in(folder);
  std::erase_if(names, [&](const std::string& name) {
    // Names that do not parse are dropped, and so are those of other processes, so that tests
    // running in parallel do not see each other's files.
    const auto read = parse_temp_name(name);
    return !read || read->role != role || read->maker != ::getpid();
  });
  return names;
}

std::string json_path(const fs::path& path) {
  std::string out;
  append_json_string(out, path.native());
  return out;
}

}  // namespace kv::test
