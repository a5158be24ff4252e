#pragma once
// The records of finished clips: the ClipResult of a clip file and the
// ClipInfo the page is told about.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "engine/records.h"

namespace kv {

// The record of a finished clip file: the thumbnail written beside it
// ("{stem}.jpg"; none when that fails) and its measured duration (0.0 when
// the probe fails). Runs ffmpeg and ffprobe: call it off the main thread.
ClipResult make_clip_result(const std::filesystem::path& clip, std::chrono::nanoseconds took);

// Whole milliseconds of a time span (negative spans count as 0).
std::uint64_t whole_millis(std::chrono::nanoseconds span);
// Milliseconds since the Unix epoch now; 0 for a clock before the epoch.
std::uint64_t now_epoch_millis();

// The record of a saved clip for the page, stamped with the time now; no
// trigger and no part (callers set them where they have them).
ClipInfo new_clip_info(std::uint32_t stream_id, std::string url, const ClipResult& saved,
                       std::optional<Highlight> highlight);

}  // namespace kv
