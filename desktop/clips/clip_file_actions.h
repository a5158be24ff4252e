#pragma once
// The commands that act on one saved clip file as a whole: show it in the
// file manager, export a copy where the user picks, move it (and its still)
// to the Trash. Each admits only a regular file inside the clips folder
// (check_clip_file) and works on its canonical path; none changes a store.
//
// Threads: called from tasks, never the main thread; panels, copies and the
// Trash run on the blocking pool.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kv {

class AppHandle;
struct AppState;

// Errors: the clip checks' texts, the file manager's or the system's text.
std::expected<void, std::string> reveal_clip(AppState& state, AppHandle& app, std::string_view path);

// The destination path, or nothing when the user cancels. A save panel
// "Exportar clip" in HOME/Desktop proposes the clip's name; a name without an
// extension gets ".mp4" (and when that file exists, the panel comes again
// with that name, since nobody agreed to replace it). The copy is staged
// beside the destination and renamed over it, so a failed copy leaves an
// existing file whole; exporting onto the clip itself writes nothing. While
// the copy runs its folder is listed in the record of exports under way
// (export_places.h), which the next start sweeps after a killed run.
// Errors: the clip checks' texts, "No pude guardar el clip ahí: {}".
std::expected<std::optional<std::filesystem::path>, std::string> export_clip(AppState& state, AppHandle& app,
                                                                             std::string_view path);

// The clip, then its still ("{stem}.jpg") when there is one; clips made from
// it stay. Errors: the clip checks' texts, "No pude mover el clip a la
// Papelera: {}" (the Trash's text; where there is no Trash nothing is
// deleted for good).
std::expected<void, std::string> delete_clip(AppState& state, AppHandle& app, std::string_view path);

// HOME/Desktop, where the export panel opens.
std::filesystem::path export_panel_folder();

// The destination of an export from the panel's choice: ".mp4" appended to a
// name without an extension.
std::filesystem::path export_destination(const std::filesystem::path& chosen);

}  // namespace kv
