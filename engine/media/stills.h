#pragma once
// Still pictures of videos: one 480-pixel-wide JPEG of the frame at 0.5 s.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

// An ffmpeg input naming a file, read literally: "file:{path}" (a path with a
// colon is not taken for another kind of address). Any thread.
std::string ffmpeg_file_input(const std::filesystem::path& path);

// The still's command: `input` is an ffmpeg input ("pipe:0" for the video's
// bytes on standard input, or ffmpeg_file_input). The frame is the first one
// of the decoded video at or after 0.5 s; the video is decoded from its start
// (a seek in the input lands past the only key frame of a short segment and
// writes nothing), but only that frame is scaled, and on one thread. The
// output path is taken literally: a "%" in it is no image-number pattern. A
// video that ends before 0.5 s gives no picture, and ffmpeg still exits with
// status 0. Any thread.
std::vector<std::string> still_command(std::string_view input, const std::filesystem::path& output);

// Writes the still of `video` to `output`, replacing it; gives the output
// path only when a picture was written there. Errors: the operating system's
// text when ffmpeg cannot start, "ffmpeg exited with {}", "timed out" (past
// the still deadline of engine/base/process.h; the run is killed), "no
// picture at 0.5 s" (the video is shorter, or has no picture). Blocks until
// ffmpeg has ended: call it from worker threads or blocking jobs, never from
// the main thread.
std::expected<std::filesystem::path, std::string> make_thumbnail(const std::filesystem::path& video,
                                                                 const std::filesystem::path& output);

// True when `still` is a picture a still run wrote: a regular file that is
// not empty. Any thread.
bool still_written(const std::filesystem::path& still);

}  // namespace kv
