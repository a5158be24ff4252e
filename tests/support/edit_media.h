#pragma once
// Helpers for the editing tests: songs and pictures made by the real ffmpeg
// at test time, what a finished file holds, and the names in a folder.
#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kv::test {

// How long a test waits for a render's answer: a busy machine encodes slowly,
// and this only keeps a broken test from waiting for ever.
inline constexpr std::chrono::minutes kRenderAnswerLimit{10};

// A tone of `secs` seconds in the container the name's extension asks for
// (any letter case).
std::expected<void, std::string> make_song(const std::filesystem::path& file, double secs);
// A still picture of one colour ("red", "black"...) as PNG, width x height.
std::expected<void, std::string> make_png(const std::filesystem::path& file, int width, int height,
                                          std::string_view colour);

// A clip of one colour, width x height at 25 fps, with a tone or silent.
std::expected<void, std::string> make_colour_clip(const std::filesystem::path& file, std::string_view colour, int width,
                                                  int height, double secs, bool audio);

// `from` copied into `to` by ffmpeg (no re-encoding) with these further
// output options ("-movflags", "+faststart"; "-an"; "-f", "mpegts"...).
std::expected<void, std::string> remux(const std::filesystem::path& from, const std::filesystem::path& to,
                                       const std::vector<std::string>& options);

// The MD5 of the first video stream's packets as they are stored (copying
// the picture keeps it).
std::string video_stream_md5(const std::filesystem::path& file);
// The first frame as packed RGB bytes (width * height * 3).
std::string first_frame_rgb(const std::filesystem::path& file);
// "video,audio" for a clip with both: the kinds of its streams in order.
std::string stream_kinds(const std::filesystem::path& file);
// Frames per second of the first video stream as ffprobe gives it ("30/1").
std::string frame_rate(const std::filesystem::path& file);

// Entry names in the folder, sorted (hidden ones too).
std::vector<std::string> names_in(const std::filesystem::path& folder);
// The names in the folder of temporary entries (engine/base/temp_name.h) of
// this role that this process made, in byte order.
std::vector<std::string> temporary_entries(const std::filesystem::path& folder, std::string_view role);
// A path as a JSON string value, quoted.
std::string json_path(const std::filesystem::path& path);

}  // namespace kv::test
