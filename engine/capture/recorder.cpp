#include "engine/capture/recorder.h"

#include <cerrno>

#include <unistd.h>

#include "engine/base/disk_space.h"
#include "engine/base/os_error.h"
#include "engine/media/tool_lookup.h"

namespace kv {

RecorderTools default_recorder_tools() { return RecorderTools{tool_path("ffmpeg"), tool_path("yt-dlp"), tools_dir()}; }

std::expected<Ingest, std::string> start_ingest(std::string_view link, const std::filesystem::path& folder,
                                                std::uint32_t segment_secs, std::optional<std::uint32_t> height_limit) {
  return start_ingest(link, folder, segment_secs, height_limit, default_recorder_tools());
}

std::expected<Ingest, std::string> start_ingest(std::string_view link, const std::filesystem::path& folder,
                                                std::uint32_t segment_secs, std::optional<std::uint32_t> height_limit,
                                                const RecorderTools& tools) {
  // A recorder started on a full disk dies at its first segment and the
  // stream only shows as ended; the reason is told here instead.
  if (disk_full_for(folder, kRecorderRoom)) return std::unexpected(os_error_text(ENOSPC));
  RecorderCommands commands = recorder_commands(link, folder, segment_secs, height_limit, tools);
  Ingest ingest;
  ingest.csv = folder / "segments.csv";

  SpawnOptions ffmpeg_options;
  ffmpeg_options.in = Stdio::Null;
  ffmpeg_options.out = Stdio::Inherit;
  ffmpeg_options.err = Stdio::Inherit;
  int pipe_read = -1;
  if (!commands.ytdlp.empty()) {
    SpawnOptions ytdlp_options;
    ytdlp_options.in = Stdio::Null;
    ytdlp_options.out = Stdio::Pipe;
    ytdlp_options.err = Stdio::Null;
    auto ytdlp = Child::spawn(commands.ytdlp, ytdlp_options);
    if (!ytdlp) return std::unexpected(ytdlp.error());
    // The read end moves from yt-dlp's record to ffmpeg's stdin; once ffmpeg
    // holds it this process keeps no end of the pipe.
    pipe_read = ytdlp->take_stdout();
    ingest.children.push_back(std::move(*ytdlp));
    ffmpeg_options.stdin_fd = pipe_read;
  }
  auto ffmpeg = Child::spawn(commands.ffmpeg, ffmpeg_options);
  if (pipe_read >= 0) ::close(pipe_read);
  if (!ffmpeg) {
    // yt-dlp has lost its reader; it is killed and reaped rather than left to
    // die of a broken pipe.
    stop_ingest(ingest);
    return std::unexpected(ffmpeg.error());
  }
  ingest.children.push_back(std::move(*ffmpeg));
  return ingest;
}

void stop_ingest(Ingest& ingest) {
  for (Child& child : ingest.children) {
    if (child.running() && !child.try_wait()) child.kill();
    if (int fd = child.take_stdin(); fd >= 0) ::close(fd);
    child.wait();
  }
  ingest.children.clear();
}

bool ingest_running(Ingest& ingest) {
  for (Child& child : ingest.children) {
    if (!child.running() || child.try_wait()) return false;
  }
  return !ingest.children.empty();
}

}  // namespace kv
