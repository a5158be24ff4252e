/*
 * Hands out the clips folder and vets clip paths against it. check_clip_file builds on
 * check_clip_path, which resolves both the given path and the folder on disk before comparing
 * them. The root is copied out under its mutex, so no lock is held during the file system calls.
 */
#include "desktop/clips/clip_folders.h"

#include <system_error>

#include "desktop/app_state.h"
#include "desktop/core/paths.h"
#include "desktop/profiles/profiles.h"
#include "engine/base/os_error.h"

namespace kv {

std::filesystem::path clips_dir(AppState& state) {
  std::lock_guard lock(state.clips_root_mutex);
  return state.clips_root;
}

std::filesystem::path profile_clips_dir(AppState& state) { return profile_clips_dir_in(state, clips_dir(state)); }

std::expected<std::filesystem::path, std::string> check_clip_path(AppState& state, std::string_view path) {
  // The system reads a path only up to a NUL byte: "a.mp4\0x" names no file.
  if (path.empty() || path.find('\0') != std::string_view::npos) return std::unexpected("El clip ya no existe");
  std::error_code ec;
  std::filesystem::path clip = std::filesystem::canonical(std::filesystem::path(path), ec);
  if (ec) return std::unexpected("El clip ya no existe");
  std::filesystem::path folder = std::filesystem::canonical(clips_dir(state), ec);
  if (ec) return std::unexpected(os_error_text(ec));
  // Both sides are canonical here, so ".." and links are already followed: with the folder
  // /v/clips, "/v/clips/../x.mp4" has become /v/x.mp4 and is refused.
  if (!path_within(clip, folder)) return std::unexpected("Ruta fuera de la carpeta de clips");
  return clip;
}

std::expected<std::filesystem::path, std::string> check_clip_file(AppState& state, std::string_view path) {
  auto clip = check_clip_path(state, path);
  if (!clip) return clip;
  std::error_code ec;
  // With an error code this answers false instead of throwing, so a clip deleted since the check
  // above gets the same text.
  if (!std::filesystem::is_regular_file(*clip, ec)) return std::unexpected("El clip ya no existe");
  return clip;
}

}  // namespace kv
