#pragma once
// The recorder of one run of a capture session: ffmpeg's segment muxer writing
// seg_%06d.ts files of a few seconds and listing each finished one in
// segments.csv. A web link is read by yt-dlp, whose MPEG-TS output is piped
// into ffmpeg and copied without re-encoding; the link "test:" makes ffmpeg
// generate a test picture and tone at real time.
//
// start_ingest and stop_ingest are called with the stream map locked (or on a
// session nothing else can reach), so at most one of them runs per session.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/process.h"
#include "engine/capture/recorder_commands.h"

namespace kv {

// The running recorder: yt-dlp then ffmpeg, or ffmpeg alone for "test:".
struct Ingest {
  std::vector<Child> children;
  std::filesystem::path csv;  // the run folder's segments.csv
};

// The tools of this process (tool_path, tools_dir).
RecorderTools default_recorder_tools();

// Room the recorder's folder must have left to start: a few segments.
inline constexpr std::uint64_t kRecorderRoom = 8 << 20;

// Starts the recorder writing into `folder`. The error is the text of the
// process start that failed, or kDiskFullText (engine/base/os_error.h) when
// the folder's disk has less than kRecorderRoom left. A link the tools
// cannot read still starts: the children then end by themselves soon after.
// A recorder whose disk fills up ends by itself like one whose broadcast
// ended.
std::expected<Ingest, std::string> start_ingest(std::string_view link, const std::filesystem::path& folder,
                                                std::uint32_t segment_secs, std::optional<std::uint32_t> height_limit);
std::expected<Ingest, std::string> start_ingest(std::string_view link, const std::filesystem::path& folder,
                                                std::uint32_t segment_secs, std::optional<std::uint32_t> height_limit,
                                                const RecorderTools& tools);

// Kills (SIGKILL) every child whose end is not yet known, then reaps them all.
// Never fails; the segment files stay.
void stop_ingest(Ingest& ingest);

// True while every child is still running. Looking may record the exit status
// of a child that has ended; stop_ingest then leaves that child alone.
bool ingest_running(Ingest& ingest);

}  // namespace kv
