#pragma once
// The parts of cutting a clip out of the rolling buffer: its label, the ffmpeg
// command that joins the buffered MPEG-TS segments and the list it reads, and
// the reservation of the clip's name (engine/capture/clip_save.h runs the
// cut). Any thread.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "engine/capture/segment_buffer.h"
#include "engine/records.h"

namespace kv {

// "30s" for a manual clip of 30 seconds: the nearest whole number, a value
// exactly halfway going to the even one (12.5 -> "12s", 13.5 -> "14s").
std::string manual_clip_label(double secs);

// The cut: ffmpeg reads the segment list on its standard input and the listed
// segments as one byte stream, as the recorder wrote them before it split them
// (MPEG-TS is made to be joined that way), and copies the streams into an MP4
// at `output` with its index at the front. Read as one stream, the joins keep
// the recording's own timing: every frame follows the one before it by one
// frame's length, and the clip lasts as long as its segments' span. (Joining
// them as separate files leaves a gap of 12 to 35 ms at every join instead.)
std::vector<std::string> clip_cut_command(const std::filesystem::path& output);

// The list the cut reads: one line per file, "'file:{path}'", the path's bytes
// as they are, each single quote written '\''. The "file:" keeps a path from
// being read as another kind of address, the quotes keep its blanks, line
// ends and backslashes.
std::string segment_list_text(const std::vector<std::filesystem::path>& files);

// Reserves "clip_{ms}_{label}.mp4" in the folder by creating it empty and
// exclusively. A name already taken (another cut in the same millisecond with
// the same label, or any existing file) moves on to the next millisecond, so a
// clip never replaces another. The error is the operating system's text.
std::expected<std::filesystem::path, std::string> reserve_clip_path(const std::filesystem::path& folder,
                                                                    std::uint64_t millis, std::string_view label);

}  // namespace kv
