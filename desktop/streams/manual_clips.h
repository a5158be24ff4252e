#pragma once
// Manual clips: the last `secs` seconds of a session's buffer, cut without
// re-encoding into the active profile's clips folder.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/capture/clip_save.h"
#include "engine/capture/segment_buffer.h"
#include "engine/records.h"

namespace kv {

struct AppState;

// The blocking part: save_clip with the label "{secs rounded}s".
std::expected<ClipResult, std::string> create_clip_job(const std::vector<Segment>& segments,
                                                       const std::filesystem::path& folder, double secs);

// Holds the stream map's lock only to copy the link and the segments; the cut
// runs on the blocking pool. Call it from a task, never the main thread.
// Errors: "La duración debe estar entre 1 y 600 s", "Ese stream ya no está
// activo", "No pude crear el clip: {}", or a failed job's own text.
std::expected<ClipInfo, std::string> create_clip(AppState& state, std::uint32_t id, double secs);

}  // namespace kv
