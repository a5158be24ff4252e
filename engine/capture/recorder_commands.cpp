/*
 * Builds the argument lists for a recording run as plain strings and starts no process itself. The
 * ffmpeg list grows in stages: general flags, then input and codec, then the segment output. That
 * order must hold, since ffmpeg applies an option to the next input or output named after it. An
 * empty yt-dlp list is what makes start_ingest run ffmpeg alone, without a pipe.
 */
#include "engine/capture/recorder_commands.h"

#include <fmt/format.h>

namespace kv {

std::string ytdlp_format_selector(std::optional<std::uint32_t> height_limit) {
  if (!height_limit) return "b/bv+ba";
  // A slash separates fallbacks tried from left to right. With a limit of 720 the first is
  // "b[height<=720]"; the closing "w/wv+wa" takes the smallest format when none fits the limit.
  return fmt::format("b[height<={0}]/bv[height<={0}]+ba/w/wv+wa", *height_limit);
}

RecorderCommands recorder_commands(std::string_view link, const std::filesystem::path& folder,
                                   std::uint32_t segment_secs, std::optional<std::uint32_t> height_limit,
                                   const RecorderTools& tools) {
  RecorderCommands commands;
  std::vector<std::string>& ff = commands.ffmpeg;
  ff = {tools.ffmpeg.string(), "-hide_banner", "-loglevel", "error", "-nostdin"};
  if (link == "test:") {
    ff.insert(ff.end(), {"-re", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30", "-f", "lavfi", "-i",
                         "sine=frequency=440", "-c:v", "mpeg2video", "-q:v", "4", "-g", "60", "-c:a", "aac"});
  } else {
    commands.ytdlp = {tools.ytdlp.string(),
                      "--quiet",
                      "--no-warnings",
                      "--no-progress",
                      "--no-part",
                      "--hls-use-mpegts",
                      "-f",
                      ytdlp_format_selector(height_limit),
                      "-o",
                      "-"};
    if (tools.tools_dir) {
      commands.ytdlp.push_back("--ffmpeg-location");
      commands.ytdlp.push_back(tools.tools_dir->string());
    }
    // The link always comes after "--", so no link is ever read as an option.
    commands.ytdlp.push_back("--");
    commands.ytdlp.emplace_back(link);
    ff.insert(ff.end(), {"-i", "pipe:0", "-map", "0", "-c", "copy"});
  }
  // Timestamps restart in each segment file, so its place in the run is known from the list.
  ff.insert(ff.end(), {"-f", "segment", "-segment_time", fmt::format("{}", segment_secs), "-segment_format", "mpegts",
                       "-reset_timestamps", "1", "-segment_list_type", "csv", "-segment_list",
                       (folder / "segments.csv").string(), (folder / "seg_%06d.ts").string()});
  return commands;
}

}  // namespace kv
