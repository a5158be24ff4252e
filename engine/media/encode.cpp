#include "engine/media/encode.h"

#include <atomic>
#include <cstdint>
#include <system_error>

#include <fmt/format.h>

#include "engine/base/files.h"
#include "engine/base/process.h"
#include "engine/base/text.h"
#include "engine/base/utf8.h"
#include "engine/media/tool_lookup.h"

namespace fs = std::filesystem;

namespace kv {

namespace {

std::atomic<int> remembered_encoder{-1};

}  // namespace

const std::vector<VideoEncoder>& encoder_list() {
  static const std::vector<VideoEncoder> encoders = {
      {"h264_videotoolbox", {"-b:v", "10M", "-profile:v", "high"}},
      {"libx264", {"-preset", "veryfast", "-crf", "20"}},
  };
  return encoders;
}

std::optional<std::size_t> preferred_encoder() {
  const int index = remembered_encoder.load();
  if (index < 0) return std::nullopt;
  return static_cast<std::size_t>(index);
}

void remember_encoder(std::size_t index) {
  int empty = -1;
  remembered_encoder.compare_exchange_strong(empty, static_cast<int>(index));
}

std::expected<void, std::string> render_with_encoder(const fs::path& input, const fs::path& output,
                                                     std::string_view filter_graph,
                                                     const std::vector<fs::path>& further_inputs,
                                                     std::optional<TimeRange> range) {
  std::string last_error = "no encoder";
  const auto& encoders = encoder_list();
  for (std::size_t index = preferred_encoder().value_or(0); index < encoders.size(); ++index) {
    const VideoEncoder& encoder = encoders[index];
    std::vector<std::string> argv =
        make_argv({tool_path("ffmpeg").native(), "-hide_banner", "-loglevel", "error", "-nostdin", "-y"});
    if (range) {
      argv.insert(argv.end(), {"-ss", fmt::format("{:.3f}", range->start), "-to", fmt::format("{:.3f}", range->end)});
    }
    argv.insert(argv.end(), {"-i", input.native()});
    for (const auto& further : further_inputs) argv.insert(argv.end(), {"-i", further.native()});
    argv.insert(argv.end(), {"-filter_complex", std::string(filter_graph), "-map", "[out]", "-map", "0:a?", "-c:v",
                             std::string(encoder.name)});
    argv.insert(argv.end(), encoder.args.begin(), encoder.args.end());
    argv.insert(argv.end(), {"-c:a", "aac", "-b:a", "160k", "-movflags", "+faststart", output.native()});

    auto result = run(argv);
    if (!result) return std::unexpected(result.error());
    if (result->status.success()) {
      remember_encoder(index);
      return {};
    }
    last_error = fmt::format("{} failed: {}", encoder.name, lossy_utf8(last_line(result->err)));
  }
  std::error_code ec;
  fs::remove(output, ec);
  return std::unexpected(last_error);
}

fs::path derived_clip_path(const fs::path& clip, std::string_view suffix) {
  std::string stem = "clip";
  if (clip.has_filename()) {
    const std::string name = clip.stem().native();
    if (is_valid_utf8(name)) stem = name;
  }
  const fs::path folder = clip.has_parent_path() ? clip.parent_path() : fs::path(".");
  fs::path candidate = folder / fmt::format("{}_{}.mp4", stem, suffix);
  for (std::uint64_t n = 2; path_has_entry(candidate); ++n)
    candidate = folder / fmt::format("{}_{}{}.mp4", stem, suffix, n);
  return candidate;
}

}  // namespace kv
