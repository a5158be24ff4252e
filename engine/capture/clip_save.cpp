#include "engine/capture/clip_save.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "engine/base/files.h"
#include "engine/base/os_error.h"
#include "engine/base/process.h"
#include "engine/base/unique_fd.h"
#include "engine/capture/clip_cut.h"
#include "engine/media/probe.h"
#include "engine/media/stills.h"
#include "engine/media/tool_lookup.h"

namespace kv {
namespace {

// How much shorter than its segments' span a clip may play before it counts
// as missing a segment (segments last about 2 s).
constexpr double kShortClipSecs = 1.0;

std::uint64_t millis_since_epoch() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::expected<void, std::string> write_whole(const std::filesystem::path& file, std::string_view text) {
  UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd || !write_all(fd.get(), text) || !fd.close()) return std::unexpected(os_error_text(errno));
  return {};
}

}  // namespace

std::expected<ClipResult, std::string> save_clip(const std::vector<Segment>& segments,
                                                 const std::filesystem::path& folder, std::string_view label) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(os_error_text(ec));
  std::uint64_t millis = millis_since_epoch();
  if (segments.empty()) return std::unexpected("buffer is empty");
  auto clip = reserve_clip_path(folder, millis, label);
  if (!clip) return std::unexpected(clip.error());

  auto started = std::chrono::steady_clock::now();
  std::filesystem::path list = std::filesystem::path(*clip).replace_extension("txt");
  std::vector<std::filesystem::path> files;
  files.reserve(segments.size());
  for (const Segment& s : segments) files.push_back(s.path);
  std::expected<Output, std::string> cut = std::unexpected(std::string());
  {
    RemoveFileOnExit remove_list(list);
    if (auto written = write_whole(list, concat_list_text(files)); !written) {
      std::filesystem::remove(*clip, ec);
      return std::unexpected(written.error());
    }
    cut = run({tool_path("ffmpeg").string(), "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "concat",
               "-safe", "0", "-i", list.string(), "-c", "copy", "-movflags", "+faststart", clip->string()},
              run_options(ChildKind::cut, Stdio::Inherit, Stdio::Inherit));
  }
  if (!cut || !cut->status.success()) {
    // A cut that failed is no clip: nothing is left under the clip's name.
    std::filesystem::remove(*clip, ec);
    if (!cut) return std::unexpected(cut.error());
    return std::unexpected(fmt::format("ffmpeg exited with {}", cut->status.describe()));
  }
  auto took = std::chrono::steady_clock::now() - started;
  const double duration = segments.back().end - segments.front().start;

  // At a listed file it cannot open, ffmpeg's concat input ends early without
  // an error: a segment the buffer deleted before ffmpeg reached it leaves a
  // short clip. Only when a segment is gone now is the clip measured.
  const auto gone = [](const Segment& s) {
    std::error_code ignored;
    return !std::filesystem::exists(s.path, ignored);
  };
  if (std::ranges::any_of(segments, gone)) {
    auto measured = probe_duration(*clip);
    if (!measured || *measured < duration - kShortClipSecs) {
      std::filesystem::remove(*clip, ec);
      return std::unexpected("a segment was gone before ffmpeg read it");
    }
  }

  ClipResult result;
  result.path = *clip;
  result.duration_secs = duration;
  result.took_ms = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count());
  std::filesystem::path still = std::filesystem::path(*clip).replace_extension("jpg");
  if (make_thumbnail(*clip, still)) result.thumbnail = still;
  return result;
}

}  // namespace kv
