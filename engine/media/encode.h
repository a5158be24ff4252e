#pragma once
// Re-encoding renders: the list of video encoders tried best first, the one
// remembered once it has worked in this run, and the render that walks the
// list. Any thread; render_with_encoder blocks until ffmpeg has ended, so
// never call it from the main thread.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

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
                                                     const std::filesystem::path& output, std::string_view filter_graph,
                                                     const std::vector<std::filesystem::path>& further_inputs,
                                                     std::optional<TimeRange> range);

// A free path beside the clip: "{stem}_{suffix}.mp4", then "{stem}_{suffix}2.mp4"...
std::filesystem::path derived_clip_path(const std::filesystem::path& clip, std::string_view suffix);

}  // namespace kv
