#pragma once
// Cutting a clip out of the rolling buffer: the buffered MPEG-TS segments are
// listed in a concat list beside the clip and joined by ffmpeg into one MP4
// without re-encoding; a 480-pixel JPEG still is written beside it.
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

// Joins the segments (oldest first) into a new clip "clip_{ms}_{label}.mp4" in
// the folder (made when missing) without re-encoding, index at the front, and
// writes its still beside it. took runs from the concat list to the end of
// ffmpeg; the duration is the segments' span on the session timeline. Errors:
// "buffer is empty", the operating system's text, "ffmpeg exited with {}",
// "a segment was gone before ffmpeg read it" (the clip would have come out
// short). The concat list is removed whatever happens; a failed cut leaves no
// clip.
std::expected<ClipResult, std::string> save_clip(const std::vector<Segment>& segments,
                                                 const std::filesystem::path& folder, std::string_view label);

}  // namespace kv
