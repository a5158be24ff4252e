#pragma once
// Saving a clip: the buffered segments joined into one MP4 without
// re-encoding, and its still made at the same time. Both run in ffmpeg
// processes of the clip pool (engine/capture/clip_pool.h) when it has them
// ready, else in ones started for the job. Blocks until both have ended: call
// it from worker threads or blocking jobs.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "engine/records.h"

namespace kv {

// Joins the segments (oldest first) into a new clip in the folder (made when
// missing) without re-encoding, index at the front, and writes its still
// beside it (the same name with "jpg") from the first segments, at the same
// time. Both are written under hidden temporary names; the clip then takes the
// first free name of clip_names (engine/capture/clip_cut.h), the still its
// name beside it. took runs from the start of the cut to its end; the
// duration is the segments' span on the session timeline. A still that fails
// or finds no picture (a clip shorter than 0.5 s) leaves the clip without one.
// A process of the pool that died of a signal is replaced and its job run
// again in a new process. Each job runs under its kind's deadline
// (engine/base/process.h), counted from when it is handed its input; a job
// killed at its deadline fails at once, never run again. Errors: "buffer is
// empty", the operating system's text (kDiskFullText of engine/base/os_error.h
// when the cut failed for want of room), "ffmpeg exited with {}", "timed
// out", "a segment was gone before ffmpeg read it"; a failed cut leaves no
// file.
std::expected<ClipResult, std::string> save_clip(const std::vector<Segment>& segments,
                                                 const std::filesystem::path& folder, std::string_view label);

}  // namespace kv
