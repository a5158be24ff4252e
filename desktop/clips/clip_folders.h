#pragma once
// The clips folder, the folder of the current profile's new clips, and the
// guard for clip paths that come from the page or an assistant.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace kv {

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

// check_clip_path for commands that act on one clip file (reveal, export,
// Trash, renders): the clips folder itself, "Clientes" or any other folder in
// it is no clip, and neither is anything but a regular file: "El clip ya no
// existe".
std::expected<std::filesystem::path, std::string> check_clip_file(AppState& state, std::string_view path);

}  // namespace kv
