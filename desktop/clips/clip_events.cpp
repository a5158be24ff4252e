/*
 * Writes clip news as JSON and emits it to the page, swallowing exceptions so that a lost event
 * cannot interrupt the work being reported.
 */
#include "desktop/clips/clip_events.h"

#include <string>

#include "desktop/app_handle.h"
#include "desktop/core/json_writer.h"
#include "desktop/json_forms.h"

namespace kv {

void emit_clip_event(AppHandle& app, std::string_view event, const ClipInfo& info) {
  try {
    std::string payload;
    payload.reserve(128);
    write_clip_info(info, payload);
    app.emit(event, std::move(payload));
  } catch (...) {
    // The page misses this one; the caller goes on.
  }
}

void emit_captions_model_progress(AppHandle& app, std::uint64_t downloaded, std::uint64_t total) {
  try {
    std::string payload;
    JsonWriter w(payload);
    // The writer fills `payload` in place, so the object has to be closed before the string is
    // moved away.
    w.begin_object().key("downloaded").uint(downloaded).key("total").uint(total).end_object();
    app.emit("captions-model-progress", std::move(payload));
  } catch (...) {
  }
}

}  // namespace kv
