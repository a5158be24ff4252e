#pragma once
// The pure parts of cutting a clip out of the rolling buffer: its label, the
// concat list that names the buffered MPEG-TS segments, and the reservation of
// its name (engine/capture/clip_save.h joins the segments).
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

// The concat list: one line "file '{path}'" per file, each single quote of a
// path written '\'' and bytes that are not UTF-8 replaced.
std::string concat_list_text(const std::vector<std::filesystem::path>& files);

// Reserves "clip_{ms}_{label}.mp4" in the folder by creating it empty and
// exclusively. A name already taken (another cut in the same millisecond with
// the same label, or any existing file) moves on to the next millisecond, so a
// clip never replaces another. The error is the operating system's text.
std::expected<std::filesystem::path, std::string> reserve_clip_path(const std::filesystem::path& folder,
                                                                    std::uint64_t millis, std::string_view label);

}  // namespace kv
