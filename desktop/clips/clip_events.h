#pragma once
// The events that carry clip news (and the speech model's download progress)
// to the page. Failures are ignored: the page misses one event, the caller
// goes on. Any thread.
#include <cstdint>
#include <string_view>

#include "engine/records.h"

namespace kv {

class AppHandle;

// "auto-clip" or "vod-clip" with the ClipInfo. Failures are ignored. Any thread.
void emit_clip_event(AppHandle& app, std::string_view event, const ClipInfo& info);
// "captions-model-progress" with {"downloaded","total"}. Any thread.
void emit_captions_model_progress(AppHandle& app, std::uint64_t downloaded, std::uint64_t total);

}  // namespace kv
