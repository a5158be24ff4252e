#pragma once
// Saving a clip: the buffered segments joined into one MP4 without
// re-encoding, and its still. Blocks until ffmpeg has ended: call it from
// worker threads or blocking jobs.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "engine/records.h"

namespace kv {

// Joins the segments (oldest first) into a new clip "clip_{ms}_{label}.mp4" in
// the folder (made when missing) without re-encoding, index at the front, and
// writes its still beside it. took runs from the concat list to the end of
// ffmpeg; the duration is the segments' span on the session timeline. Errors:
// "buffer is empty", the operating system's text, "ffmpeg exited with {}",
// "timed out" (a cut past the cut deadline of engine/base/process.h),
// "a segment was gone before ffmpeg read it" (the clip would have come out
// short). The concat list is removed whatever happens; a failed cut leaves no
// clip.
std::expected<ClipResult, std::string> save_clip(const std::vector<Segment>& segments,
                                                 const std::filesystem::path& folder, std::string_view label);

}  // namespace kv
