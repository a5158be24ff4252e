#pragma once
// Helpers for the capture tests: recorded media made by ffmpeg at test time,
// polling with a limit (support/wait_until.h), and a check that no child
// process is left.
#include <filesystem>
#include <utility>
#include <vector>

#include "engine/capture/segment_buffer.h"
#include "support/wait_until.h"

namespace kv::test {

// True when this process has no child left, running or unreaped.
bool no_children_left();

// `secs` seconds of the test picture and tone cut by ffmpeg's segmenter into
// 2-second MPEG-TS segments (MPEG-2 video, AAC) in `dir`, as the recorder
// writes them but faster than real time; gives them as listed, oldest first.
// With video off the segments carry the tone alone, as a radio stream's do.
std::vector<Segment> make_segments(const std::filesystem::path& dir, int secs, bool video = true);

// The presentation times of one stream's packets ("v:0", "a:0"), in order,
// as ffprobe reads them from the file.
std::vector<double> packet_times(const std::filesystem::path& media, const char* stream);

// The smallest and the largest distance between neighbouring times.
std::pair<double, double> step_range(const std::vector<double>& times);

// Lines in a segment list (0 while it does not exist).
std::size_t csv_lines(const std::filesystem::path& csv);

}  // namespace kv::test
