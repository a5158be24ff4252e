#pragma once
// An AppHandle for tests: records what the application asks of the window
// and the desktop, and answers with values a test can set beforehand. Safe to
// use from several threads.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "desktop/app_handle.h"

namespace kv::test {

struct EmittedEvent {
  std::string name;
  std::string payload;  // compact JSON text
};

class FakeAppHandle : public AppHandle {
 public:
  // --- what the application did ---
  std::vector<EmittedEvent> events() const;
  std::vector<EmittedEvent> events_named(std::string_view name) const;
  // Waits until `count` events of that name have been emitted (false on time-out).
  bool wait_for_events(std::string_view name, std::size_t count,
                       std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
  std::vector<std::filesystem::path> asset_folders() const;
  std::vector<std::string> registered_shortcuts() const;    // every successful registration, in order
  std::vector<std::string> unregistered_shortcuts() const;  // every unregistration, in order
  std::set<std::string> active_shortcuts() const;           // registered and not unregistered
  std::vector<std::string> opened_links() const;
  std::vector<std::filesystem::path> revealed_files() const;
  std::vector<std::filesystem::path> trashed_files() const;
  std::vector<std::vector<std::string>> restarts() const;
  int panels_shown() const;

  // --- how the fake answers ---
  void set_version(std::string version);
  // Registering this shortcut fails with the text (as if another program held it).
  void refuse_shortcut(std::string shortcut, std::string error = "shortcut taken");
  void fail_asset_folders(std::optional<std::string> error);
  void set_autostart_state(std::expected<bool, std::string> state);
  void fail_set_autostart(std::optional<std::string> error);
  void fail_open_in_browser(std::optional<std::string> error);
  void fail_reveal(std::optional<std::string> error);
  void fail_trash(std::optional<std::string> error);
  // The next folder/open/save panel answers (nothing = cancelled).
  void set_panel_answer(std::optional<std::filesystem::path> answer);
  // The next panels answer these, one each, before the answer above.
  void queue_panel_answers(std::vector<std::optional<std::filesystem::path>> answers);

  // --- AppHandle ---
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

  // The title and start folder of the last panel shown.
  std::string last_panel_title() const;
  std::filesystem::path last_panel_start() const;
  // The name each save panel proposed, in order, and the last panel's filters.
  std::vector<std::string> save_panel_names() const;
  std::vector<FileFilter> last_panel_filters() const;

 private:
  std::optional<std::filesystem::path> next_panel_answer();  // with the lock held

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<EmittedEvent> events_;
  std::vector<std::filesystem::path> asset_folders_;
  std::vector<std::string> registered_, unregistered_;
  std::multiset<std::string> active_;
  std::map<std::string, std::string> refused_shortcuts_;
  std::vector<std::string> opened_;
  std::vector<std::filesystem::path> revealed_, trashed_;
  std::vector<std::vector<std::string>> restarts_;
  std::string version_ = "0.3.6";
  std::optional<std::string> asset_error_, set_autostart_error_, open_error_, reveal_error_, trash_error_;
  std::expected<bool, std::string> autostart_ = false;
  std::optional<std::filesystem::path> panel_answer_;
  std::deque<std::optional<std::filesystem::path>> queued_answers_;
  std::vector<std::string> save_names_;
  std::vector<FileFilter> panel_filters_;
  int panels_ = 0;
  std::string panel_title_;
  std::filesystem::path panel_start_;
};

}  // namespace kv::test
