#pragma once
// The vertical 9:16 render as the window's command and the assistants' tool
// call it: the checks, in order, that run before anything is started or
// written, the caption look from the call or the brand, the brand's logo, the
// render on the blocking pool, and its outcome as a reply or a Spanish text.
// Runs on a task (it waits for the blocking job): never on the main thread.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace kv {

struct AppState;

struct VerticalRequest {
  std::string path;
  std::string layout;  // "center", "blur", "face", "stacked"
  bool captions = false;
  std::optional<std::string> style;  // a caption style id; absent: the brand's
  std::optional<bool> animated;      // absent: phrase captions
  std::optional<std::array<double, 4>> cam;
  std::optional<bool> punch;   // absent: zoom on
  std::optional<bool> emojis;  // absent: no stickers
};

struct VerticalResult {
  std::string path;
  std::optional<std::string> thumbnail;
  std::uint64_t captions = 0;
  std::uint64_t transcribe_ms = 0;
  std::uint64_t render_ms = 0;
  std::string encoder;
  std::string framing;
};

// Only a regular file in the clips folder is rendered (check_clip_file): a
// pipe or a device under a clip's name would hold its ffmpeg for ever.
// Errors, the first that applies: check_clip_file's texts, "Formato no
// válido", the model path's text, "Descarga primero el modelo de subtítulos",
// then after the render "Falta whisper.cpp para los subtítulos (bash
// scripts/setup compila whisper-cli en /usr/local/libexec/kestravo)" (any
// error naming whisper-cli: the set-up builds it there), "No pude crear el
// vertical: {}", or the task runtime's text for a job that ended abnormally.
std::expected<VerticalResult, std::string> make_vertical(AppState& state, const VerticalRequest& request);

// {"path","thumbnail","captions","transcribeMs","renderMs","encoder","framing"}
std::string write_vertical_result(const VerticalResult& result);

}  // namespace kv
