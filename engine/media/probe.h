#pragma once
// Measuring media files with ffprobe. Each call blocks until ffprobe has
// ended (a run past the probe deadline is killed and fails with "timed out"):
// call them from worker threads or blocking jobs, never from the main thread.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace kv {

// The container's duration in seconds.
std::expected<double, std::string> probe_duration(const std::filesystem::path& media);
// Width and height of the first video stream.
std::expected<std::pair<std::uint32_t, std::uint32_t>, std::string> probe_size(const std::filesystem::path& video);

// The container's duration and whether the file has sound, from one ffprobe
// run (a render that needs both starts one process, not two). Errors as
// probe_duration's.
struct DurationAndSound {
  double duration_secs = 0;
  bool has_sound = false;
};
std::expected<DurationAndSound, std::string> probe_duration_and_sound(const std::filesystem::path& media);

// Whether the file has a stream of this kind ("a" sound, "v" picture):
// ffprobe -select_streams {kind} -show_entries stream=index prints anything.
// The error is the operating system's text when ffprobe cannot be started.
std::expected<bool, std::string> probe_has_stream(const std::filesystem::path& media, std::string_view kind);
// The height of the first video stream, read alone ("stream=height"); "could
// not read the video size" when there is none.
std::expected<std::uint32_t, std::string> probe_height(const std::filesystem::path& video);

}  // namespace kv
