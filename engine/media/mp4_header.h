#pragma once
// What an MP4 file's header says without running a tool: the file's length,
// as ffprobe reports it (the movie header's duration in whole microseconds),
// and whether one of its tracks is sound. Only box headers and the few fields
// needed are read, wherever the movie box sits; never the media data. The
// file is outside input: every size is checked against the file and the walk
// is bounded, and anything this reader does not know for sure (a fragmented
// or compressed movie, a zero or unknown duration, two movie headers, boxes
// past the end) gives nothing rather than a guess. Any thread; blocks only
// on the file's reads.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "engine/media/probe.h"

namespace kv {

// Nothing when the file is not a regular file holding a plain MP4 (or
// QuickTime) movie this reader is sure of.
std::optional<DurationAndSound> read_mp4_header(const std::filesystem::path& file);

// The length and sound of a clip: from its header when read_mp4_header can
// tell, else from one ffprobe run (probe_duration_and_sound, its errors).
std::expected<DurationAndSound, std::string> duration_and_sound(const std::filesystem::path& file);

}  // namespace kv
