#pragma once
// The application handle of the real window: events through the command
// bridge, the asset scope, the system-wide shortcut (keybinder, X11 only),
// launch at login, native panels, the browser, the file manager, the Trash
// and restarting. Each call's thread is the one AppHandle documents.
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include <gtk/gtk.h>

#include "desktop/app_handle.h"
#include "desktop/asset_scope.h"
#include "shell/bridge.h"

namespace kv::shell {

class GtkAppHandle final : public AppHandle {
 public:
  GtkAppHandle(Bridge& bridge, std::shared_ptr<AssetScope> scope, std::filesystem::path executable);

  // Main thread: the window that panels belong to.
  void set_window(GtkWindow* window) { window_ = window; }

  void emit(std::string_view event, std::string payload_json) override;
  std::string version() const override;
  std::expected<void, std::string> allow_asset_folder(const std::filesystem::path& folder) override;
  std::expected<void, std::string> register_shortcut(std::string_view shortcut) override;
  void unregister_shortcut(std::string_view shortcut) override;
  std::expected<bool, std::string> autostart_enabled() override;
  std::expected<void, std::string> set_autostart(bool on) override;
  std::optional<std::filesystem::path> pick_folder(std::string_view title, const std::filesystem::path& start) override;
  std::optional<std::filesystem::path> pick_open_file(std::string_view title,
                                                      const std::vector<FileFilter>& filters) override;
  std::optional<std::filesystem::path> pick_save_file(std::string_view title, const std::filesystem::path& start,
                                                      std::string_view suggested_name,
                                                      const std::vector<FileFilter>& filters) override;
  std::expected<void, std::string> open_in_browser(std::string_view url) override;
  std::expected<void, std::string> reveal_in_file_manager(const std::filesystem::path& file) override;
  std::expected<void, std::string> move_to_trash(const std::filesystem::path& file) override;
  std::expected<void, std::string> restart(const std::vector<std::string>& args) override;

 private:
  static void on_shortcut(const char* keystring, void* self);
  Bridge& bridge_;
  std::shared_ptr<AssetScope> scope_;
  std::filesystem::path executable_;
  GtkWindow* window_ = nullptr;
  bool keybinder_ready_ = false;
  std::map<std::string, std::string, std::less<>> shortcuts_;  // shortcut -> accelerator
};

}  // namespace kv::shell
