#include "engine/capture/clip_cut.h"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "engine/base/os_error.h"
#include "engine/base/unique_fd.h"
#include "engine/media/tool_lookup.h"

namespace kv {

std::string manual_clip_label(double secs) { return fmt::format("{:.0f}s", secs); }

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
      if (c == '\'')
        text += "'\\''";
      else
        text += c;
    }
    text += "'\n";
  }
  return text;
}

std::expected<std::filesystem::path, std::string> reserve_clip_path(const std::filesystem::path& folder,
                                                                    std::uint64_t millis, std::string_view label) {
  for (;; ++millis) {
    std::filesystem::path path = folder / fmt::format("clip_{}_{}.mp4", millis, label);
    if (UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644))) return path;
    if (errno != EEXIST) return std::unexpected(os_error_text(errno));
  }
}

}  // namespace kv
