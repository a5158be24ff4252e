#pragma once
// Native open, save and folder panels. Called from a worker thread: the panel
// runs on the main thread while the caller waits for the user's choice.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "desktop/app_handle.h"

namespace kv::shell {

struct PanelRequest {
  enum class Kind { Folder, Open, Save } kind = Kind::Open;
  std::string title;
  std::optional<std::filesystem::path> start;  // folder the panel opens in
  std::string suggested_name;                  // Save only
  std::vector<FileFilter> filters;             // Open and Save
};

// The chosen local path, or nothing when the user cancelled, chose something
// that is not a local file, or the call came from the main thread (which
// would wait for itself).
std::optional<std::filesystem::path> run_panel(GtkWindow* parent, PanelRequest request);

// A case-insensitive glob for one extension: "mp3" -> "*.[mM][pP]3".
std::string extension_glob(std::string_view extension);

}  // namespace kv::shell
