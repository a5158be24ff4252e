#pragma once
// The command lines of the recorder (yt-dlp and ffmpeg's segment muxer).
// Pure functions; any thread.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

// Where the recorder finds its programs.
struct RecorderTools {
  std::filesystem::path ffmpeg;
  std::filesystem::path ytdlp;
  std::optional<std::filesystem::path> tools_dir;  // handed to yt-dlp as --ffmpeg-location
};

// The two command lines of a run; `ytdlp` is empty for the test source.
struct RecorderCommands {
  std::vector<std::string> ytdlp;
  std::vector<std::string> ffmpeg;
};

// yt-dlp's format choice: the best single file, else best video + audio,
// limited to `height_limit` pixels when one is given.
std::string ytdlp_format_selector(std::optional<std::uint32_t> height_limit);

RecorderCommands recorder_commands(std::string_view link, const std::filesystem::path& folder,
                                   std::uint32_t segment_secs, std::optional<std::uint32_t> height_limit,
                                   const RecorderTools& tools);

}  // namespace kv
