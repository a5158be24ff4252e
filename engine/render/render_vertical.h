#pragma once
// The 9:16 render of a clip: captions transcribed and drawn, the framing
// decided, the zoom found, one filter graph, one encode with the encoder
// fallback. Works in a private work folder of its own (removed whatever
// happens) and encodes into a temporary file beside the clip that replaces
// the earlier vertical only once it is complete, so a failed render keeps the
// earlier one and leaves no partial file. Blocks for the whole render: run it
// on the blocking pool. The face analysis and the loudness analysis run on
// threads of their own beside the captions, and caption pictures are drawn on
// a few more; all of them end before it returns. Two renders, of one clip or
// of two, may run at once.
#include <array>
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "engine/render/caption_font.h"
#include "engine/render/caption_style.h"
#include "engine/render/face_analysis.h"
#include "engine/render/vertical_graph.h"

namespace kv {

struct VerticalOptions {
  VerticalLayout layout = VerticalLayout::Center;
  std::optional<std::array<double, 4>> cam;  // the stacked layout's camera box, fractions
  std::optional<std::filesystem::path> model;  // the speech model: captions exactly when present
  std::optional<std::filesystem::path> logo;
  double logo_height = 0.08;  // fraction of the frame height (the caller keeps it in 0.04-0.2)
  CaptionStyle style;
  bool animated = false;  // word by word instead of phrases
  bool punch = true;      // the zoom punch
  std::span<const std::string_view> font_candidates = caption_font_candidates();
  std::filesystem::path temp_root = std::filesystem::temp_directory_path();  // where the work folder goes
};

struct VerticalOutput {
  std::filesystem::path path;
  std::optional<std::filesystem::path> thumbnail;
  std::size_t captions = 0;  // caption pictures burnt in
  std::chrono::nanoseconds transcribe_time{0};
  std::chrono::nanoseconds render_time{0};
  std::string encoder;
  Framing::Kind framing = Framing::Kind::Blur;
};

// "{stem}_9x16.mp4" beside the clip; "clip" stands for a stem that is
// missing or not UTF-8. Only the last extension goes.
std::filesystem::path vertical_output_path(const std::filesystem::path& clip);
// The work folder (in `temp_root`) and the file the encode writes beside the
// clip before it takes the output's name carry the temporary form
// (engine/base/temp_name.h, role "vertical"): hidden, so that listings of
// clips pass the file by, and swept at the next start after a kill.

// Errors: the work folder's, the transcription's (texts naming whisper-cli
// when it is missing, fails or hangs), the caption font's, a caption write
// error, the encode's ("{encoder} failed: {last line}", a start error, "no
// encoder", "ffmpeg stalled" when its output stopped growing for the stall
// limit). A face or loudness analysis that stalls only gives up the framing
// ("blur") or the zoom.
std::expected<VerticalOutput, std::string> render_vertical(const std::filesystem::path& clip,
                                                           const VerticalOptions& options);

}  // namespace kv
