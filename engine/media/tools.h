#pragma once
// Finding and running the media tools (ffmpeg, ffprobe, yt-dlp, whisper-cli)
// in the few recurring ways the rest of the program needs. Every function
// blocks its caller until the child has ended; call them from worker threads
// or blocking jobs, never from the main thread.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kv {

// The tools folder: KESTRAVO_TOOLS_DIR when set (even empty), else the
// executable's folder when it holds "ffmpeg", else none. Decided once.
std::optional<std::filesystem::path> tools_dir();
// The decision itself, from the variable's value (nothing when unset) and the
// running executable's path (nothing when unknown).
std::optional<std::filesystem::path> tools_dir_from(const std::optional<std::string>& env_value,
                                                    const std::optional<std::filesystem::path>& executable);

// The path to run for a tool: the tools folder's copy when present, else the
// bare name (found on PATH when started). Never fails.
std::filesystem::path tool_path(std::string_view name);
// The same lookup in a given tools folder.
std::filesystem::path tool_path_in(const std::optional<std::filesystem::path>& tools, std::string_view name);

// yt-dlp with its common leading arguments; callers append their own.
std::vector<std::string> ytdlp_base_command();

// A short yt-dlp query: runs yt-dlp --quiet --no-warnings --no-playlist a b c
// -- link and gives the first line of its output, or nothing on any failure.
// A child still running at the deadline is killed and reaped.
std::optional<std::string> ytdlp_read(std::string_view a, std::string_view b, std::string_view c,
                                      std::string_view link,
                                      std::chrono::milliseconds deadline = std::chrono::seconds(30));

// The text up to the first line feed (a CR before it dropped), trimmed.
std::string first_line(std::string_view text);

std::expected<double, std::string> probe_duration(const std::filesystem::path& media);
std::expected<std::pair<std::uint32_t, std::uint32_t>, std::string> probe_size(const std::filesystem::path& video);

// The video encoders tried by every re-encoding render, best first.
struct VideoEncoder {
  std::string_view name;
  std::vector<std::string_view> args;
};
const std::vector<VideoEncoder>& encoder_list();
// The index of the first encoder that succeeded in this run, if any.
std::optional<std::size_t> preferred_encoder();
// Stores the index unless one is stored already (first writer wins).
void remember_encoder(std::size_t index);

struct TimeRange {
  double start;
  double end;
};

// Re-encodes input (plus further inputs) through a filter graph whose video
// result is labelled [out], trying the encoders from the remembered one on.
std::expected<void, std::string> render_with_encoder(const std::filesystem::path& input,
                                                     const std::filesystem::path& output,
                                                     std::string_view filter_graph,
                                                     const std::vector<std::filesystem::path>& further_inputs,
                                                     std::optional<TimeRange> range);

// A free path beside the clip: "{stem}_{suffix}.mp4", then "{stem}_{suffix}2.mp4"...
std::filesystem::path derived_clip_path(const std::filesystem::path& clip, std::string_view suffix);

// A YouTube channel page becomes the address of its current live broadcast.
std::string youtube_live_url(std::string_view link);

// One 480-pixel-wide JPEG still of the frame at 0.5 s; gives the output path.
std::expected<std::filesystem::path, std::string> make_thumbnail(const std::filesystem::path& video,
                                                                 const std::filesystem::path& output);

}  // namespace kv
