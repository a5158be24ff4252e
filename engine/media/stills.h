#pragma once
// Still pictures of videos. Blocks until ffmpeg has ended (a run past the still
// deadline of engine/base/process.h is killed and fails with "timed out"):
// call it from worker threads or blocking jobs, never from the main thread.
#include <expected>
#include <filesystem>
#include <string>

namespace kv {

// One 480-pixel-wide JPEG still of the frame at 0.5 s; gives the output path.
std::expected<std::filesystem::path, std::string> make_thumbnail(const std::filesystem::path& video,
                                                                 const std::filesystem::path& output);

}  // namespace kv
