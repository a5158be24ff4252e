#pragma once
// What the application asks of the window and the desktop. The GTK layer in
// shell/ implements it; tests use tests/support/fake_app_handle.h. Each call
// says from which thread it may be made.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

struct FileFilter {
  std::string name;                     // "Audio"
  std::vector<std::string> extensions;  // {"mp3", "m4a"}
};

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Any thread. Sends the event with its payload (compact JSON text, "null" for
  // none) to every web view. Failures are dropped: callers are never told.
  virtual void emit(std::string_view event, std::string payload_json) = 0;

  // The application's version text ("0.3.6"). Any thread.
  virtual std::string version() const = 0;

  // Any thread. Admits a folder and everything below it to the asset route.
  virtual std::expected<void, std::string> allow_asset_folder(const std::filesystem::path& folder) = 0;

  // Main thread. The system-wide clip shortcut ("Control+Alt+KeyC", "F8"...).
  // Its handler emits "global-clip" when the key is pressed.
  virtual std::expected<void, std::string> register_shortcut(std::string_view shortcut) = 0;
  virtual void unregister_shortcut(std::string_view shortcut) = 0;

  // Launch at login. Main thread.
  virtual std::expected<bool, std::string> autostart_enabled() = 0;
  virtual std::expected<void, std::string> set_autostart(bool on) = 0;

  // Native panels. Called from a blocking job, never from the main thread: the
  // panel runs on the main thread while the caller waits. Nothing = cancelled.
  virtual std::optional<std::filesystem::path> pick_folder(std::string_view title,
                                                           const std::filesystem::path& start) = 0;
  virtual std::optional<std::filesystem::path> pick_open_file(std::string_view title,
                                                              const std::vector<FileFilter>& filters) = 0;
  // A save panel asks before replacing an existing file.
  virtual std::optional<std::filesystem::path> pick_save_file(std::string_view title,
                                                              const std::filesystem::path& start,
                                                              std::string_view suggested_name,
                                                              const std::vector<FileFilter>& filters) = 0;

  // Opens a link in the user's browser (xdg-open). Any thread; not waited for.
  virtual std::expected<void, std::string> open_in_browser(std::string_view url) = 0;
  // Shows a file selected in the file manager. Any thread.
  virtual std::expected<void, std::string> reveal_in_file_manager(const std::filesystem::path& file) = 0;
  // Moves a file to the Trash. Any thread.
  virtual std::expected<void, std::string> move_to_trash(const std::filesystem::path& file) = 0;

  // Ends this process and starts the executable again with the given
  // arguments (after an update). Does not return on success.
  virtual std::expected<void, std::string> restart(const std::vector<std::string>& args) = 0;
};

}  // namespace kv
