#pragma once
// The clips folder, the guard for clip paths that come from the page, the
// constructors of the clip records and the events that carry clip news.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "engine/records.h"

namespace kv {

class AppHandle;
struct AppState;

// A copy of clips_root, taken under its lock. Any thread.
std::filesystem::path clips_dir(AppState& state);

// The folder the current profile's new clips go to: the clips folder for the
// user's own profile, else its folder under "Clientes", made when missing
// (desktop/profiles/profiles.h). Takes the settings lock: never call it with
// that lock held.
std::filesystem::path profile_clips_dir(AppState& state);

// A clip path from the page: its canonical form when it names an existing
// file inside the clips folder (compared component by component with the
// canonical clips folder, so every profile's clips pass). Errors:
// "El clip ya no existe" (cannot be resolved; checked first), the system's
// text when the clips folder cannot be resolved, "Ruta fuera de la carpeta
// de clips". Creates, moves and deletes nothing. Any thread; no lock held
// while resolving.
std::expected<std::filesystem::path, std::string> check_clip_path(AppState& state, std::string_view path);

// The record of a finished clip file: the thumbnail written beside it
// ("{stem}.jpg"; none when that fails) and its measured duration (0.0 when
// the probe fails). Runs ffmpeg and ffprobe: call it off the main thread.
ClipResult make_clip_result(const std::filesystem::path& clip, std::chrono::nanoseconds took);

// Whole milliseconds of a time span (negative spans count as 0).
std::uint64_t whole_millis(std::chrono::nanoseconds span);
// Milliseconds since the Unix epoch now; 0 for a clock before the epoch.
std::uint64_t now_epoch_millis();

// The record of a saved clip for the page, stamped with the time now; no
// trigger and no part (callers set them where they have them).
ClipInfo new_clip_info(std::uint32_t stream_id, std::string url, const ClipResult& saved,
                       std::optional<Highlight> highlight);

// "auto-clip" or "vod-clip" with the ClipInfo. Failures are ignored. Any thread.
void emit_clip_event(AppHandle& app, std::string_view event, const ClipInfo& info);
// "captions-model-progress" with {"downloaded","total"}. Any thread.
void emit_captions_model_progress(AppHandle& app, std::uint64_t downloaded, std::uint64_t total);

}  // namespace kv
