#include "desktop/clips/clip_file_actions.h"

#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "desktop/app_handle.h"
#include "desktop/clips/clip_folders.h"
#include "desktop/clips/export_places.h"
#include "desktop/core/paths.h"
#include "desktop/core/tasks.h"
#include "engine/base/staged_copy.h"
#include "engine/base/utf8.h"

namespace fs = std::filesystem;

namespace kv {

namespace {

bool same_file(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  return fs::equivalent(a, b, ec);  // same device and inode
}

}  // namespace

std::expected<void, std::string> reveal_clip(AppState& state, AppHandle& app, std::string_view path) {
  auto clip = check_clip_file(state, path);
  if (!clip) return std::unexpected(clip.error());
  return app.reveal_in_file_manager(*clip);
}

fs::path export_destination(const fs::path& chosen) {
  if (chosen.has_extension()) return chosen;
  fs::path destination = chosen;
  destination += ".mp4";
  return destination;
}

fs::path export_panel_folder() { return user_home_dir() / "Desktop"; }

std::expected<std::optional<fs::path>, std::string> export_clip(AppState& state, AppHandle& app,
                                                                std::string_view path) {
  auto clip = check_clip_file(state, path);
  if (!clip) return std::unexpected(clip.error());
  std::string name = clip->has_filename() ? lossy_utf8(clip->filename().native()) : "clip.mp4";
  const fs::path desktop = export_panel_folder();
  const std::vector<FileFilter> filters = {FileFilter{"Video MP4", {"mp4"}}};

  fs::path destination;
  for (;;) {
    auto chosen = run_blocking([&] { return app.pick_save_file("Exportar clip", desktop, name, filters); });
    if (!chosen) return std::unexpected(chosen.error());
    if (!*chosen || (*chosen)->empty()) return std::optional<fs::path>();
    destination = export_destination(**chosen);
    // The panel asked before replacing what the user typed, not what the
    // extension turned it into.
    if (destination == **chosen || !fs::exists(fs::symlink_status(destination))) break;
    name = lossy_utf8(destination.filename().native());
  }

  if (same_file(*clip, destination)) return std::optional<fs::path>(destination);
  auto copied = run_blocking([&] {
    // Listed before the staged copy exists and until it is gone, so that a
    // run killed in between leaves a copy the next start knows where to find.
    const ExportUnderWay listed(app_data_dir(), destination.parent_path());
    return copy_file_staged(*clip, destination);
  });
  if (!copied) return std::unexpected(copied.error());
  if (!*copied) return std::unexpected(fmt::format("No pude guardar el clip ahí: {}", copied->error()));
  return std::optional<fs::path>(destination);
}

std::expected<void, std::string> delete_clip(AppState& state, AppHandle& app, std::string_view path) {
  auto clip = check_clip_file(state, path);
  if (!clip) return std::unexpected(clip.error());
  std::vector<fs::path> items = {*clip};
  // The still beside the canonical clip: its folder is canonical already, and
  // a link in its place is not followed out of the clips folder.
  fs::path still = *clip;
  still.replace_extension("jpg");
  std::error_code ec;
  if (fs::is_regular_file(fs::symlink_status(still, ec))) items.push_back(still);
  auto moved = run_blocking([&]() -> std::expected<void, std::string> {
    for (const auto& item : items) {
      if (auto trashed = app.move_to_trash(item); !trashed) return trashed;
    }
    return {};
  });
  if (!moved) return std::unexpected(moved.error());
  if (!*moved) return std::unexpected(fmt::format("No pude mover el clip a la Papelera: {}", moved->error()));
  return {};
}

}  // namespace kv
