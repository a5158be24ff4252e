#pragma once
// The parts of cutting a clip out of the rolling buffer: its label, the ffmpeg
// command that joins the buffered MPEG-TS segments and the list it reads, the
// still's command, and the names the clip may take (engine/capture/clip_save.h
// runs the cut). Any thread.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "engine/capture/segment_buffer.h"
#include "engine/edit/claim_name.h"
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

// The still's command for a clip: it reads the first segments' bytes on its
// standard input (engine/media/stills.h), so that a process started ahead of
// its clip can make it.
std::vector<std::string> clip_still_command(const std::filesystem::path& output);

// The names a clip may take, in order: "clip_{ms}_{label}.mp4" with the
// milliseconds since the epoch when its cut began, then the next millisecond,
// and so on. A clip takes the first that is free once it is whole
// (engine/edit/claim_name.h), so it never replaces another, and a name never
// stands for a clip still being cut.
NameSeries clip_names(std::uint64_t millis, std::string_view label);

}  // namespace kv
