/*
 * Finds the clips folder, checks that a path lies inside it, fills in clip records and sends clip
 * events. The shared state is clips_root: clips_dir copies it under its mutex, and the path check
 * and the profile folder lookup work from that copy, so no file system call here runs under that
 * lock.
 */
#include "desktop/clip_folders.h"

#include <algorithm>
#include <system_error>

#include "desktop/app_handle.h"
#include "desktop/app_state.h"
#include "desktop/json_forms.h"
#include "desktop/json_writer.h"
#include "desktop/profiles/profiles.h"

namespace kv {

std::filesystem::path clips_dir(AppState& state) {
  // The returned copy is complete before the guard unlocks.
  std::lock_guard lock(state.clips_root_mutex);
  return state.clips_root;
}

std::filesystem::path profile_clips_dir(AppState& state) { return profile_clips_dir_in(state, clips_dir(state)); }

std::expected<std::filesystem::path, std::string> check_clip_path(AppState& state, std::string_view path) {
  // The system reads a path only up to a NUL byte: "a.mp4\0x" names no file.
  if (path.empty() || path.find('\0') != std::string_view::npos) return std::unexpected("El clip ya no existe");
  std::error_code ec;
  // Resolves links and "..", so a link inside the folder is judged by where it leads.
  std::filesystem::path clip = std::filesystem::canonical(std::filesystem::path(path), ec);
  if (ec) return std::unexpected("El clip ya no existe");
  std::filesystem::path folder = std::filesystem::canonical(clips_dir(state), ec);
  if (ec) return std::unexpected(ec.message());
  // Compares whole components: for the folder /a/clips, the file /a/clips2/x.mp4 stops at "clips2"
  // and is refused, though it shares the text prefix.
  auto [folder_end, clip_at] = std::mismatch(folder.begin(), folder.end(), clip.begin(), clip.end());
  if (folder_end != folder.end()) return std::unexpected("Ruta fuera de la carpeta de clips");
  return clip;
}

std::uint64_t whole_millis(std::chrono::nanoseconds span) {
  // Has to come before the cast, which would turn a negative count into a huge one. Fractions are
  // dropped: 1,999,999 ns gives 1.
  if (span.count() <= 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(span).count());
}

std::uint64_t now_epoch_millis() {
  return whole_millis(std::chrono::system_clock::now().time_since_epoch());
}

ClipInfo new_clip_info(std::uint32_t stream_id, std::string url, const ClipResult& saved,
                       std::optional<Highlight> highlight) {
  ClipInfo info;
  info.stream_id = stream_id;
  info.url = std::move(url);
  info.path = saved.path;
  info.thumbnail = saved.thumbnail;
  info.duration_secs = saved.duration_secs;
  info.took_ms = saved.took_ms;
  info.created_at = now_epoch_millis();
  info.highlight = highlight;
  return info;
}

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
    w.begin_object().key("downloaded").uint(downloaded).key("total").uint(total).end_object();
    app.emit("captions-model-progress", std::move(payload));
  } catch (...) {
  }
}

}  // namespace kv
