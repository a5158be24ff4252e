/*
 * Builds the texts that a clip's cut and still need, running nothing itself: ffmpeg argument
 * lists, the segment list fed to the cut's standard input, and a series of candidate file names.
 */
#include "engine/capture/clip_cut.h"

#include <fmt/format.h>

#include "engine/media/stills.h"
#include "engine/media/tool_lookup.h"

namespace kv {

std::string manual_clip_label(double secs) { return fmt::format("{:.0f}s", secs); }

// Standard input carries the list, so -nostdin keeps ffmpeg from taking its bytes as key commands;
// the whitelist must admit both the pipe and the files listed in it.
std::vector<std::string> clip_cut_command(const std::filesystem::path& output) {
  return {tool_path("ffmpeg").string(),
          "-hide_banner",
          "-loglevel",
          "error",
          "-nostdin",
          "-y",
          "-protocol_whitelist",
          "concatf,file,pipe",
          "-i",
          "concatf:pipe:0",
          "-c",
          "copy",
          "-movflags",
          "+faststart",
          output.string()};
}

std::string segment_list_text(const std::vector<std::filesystem::path>& files) {
  std::string text;
  for (const auto& file : files) {
    text += "'file:";
    for (char c : file.native()) {
      // A file it's.ts is listed as 'file:it'\''s.ts'.
      if (c == '\'')
        text += "'\\''";
      else
        text += c;
    }
    text += "'\n";
  }
  return text;
}

std::vector<std::string> clip_still_command(const std::filesystem::path& output) {
  return still_command("pipe:0", output);
}

NameSeries clip_names(std::uint64_t millis, std::string_view label) {
  // Counts from 1: n = 1 gives millis itself, n = 2 gives millis + 1. The label is copied because
  // the series may outlive the caller's view.
  return [millis, label = std::string(label)](std::uint64_t n) {
    return fmt::format("clip_{}_{}.mp4", millis + (n - 1), label);
  };
}

}  // namespace kv
