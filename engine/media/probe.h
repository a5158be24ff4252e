#pragma once
// Measuring media files with ffprobe. Each call blocks until ffprobe has
// ended: call them from worker threads or blocking jobs, never from the main
// thread.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <utility>

namespace kv {

// The container's duration in seconds.
std::expected<double, std::string> probe_duration(const std::filesystem::path& media);
// Width and height of the first video stream.
std::expected<std::pair<std::uint32_t, std::uint32_t>, std::string> probe_size(const std::filesystem::path& video);

}  // namespace kv
