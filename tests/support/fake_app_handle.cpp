/*
 * Keeps in memory what the application asks of the desktop. A test sets answers and failures
 * first, the application calls the AppHandle methods, and the test then reads the record back. One
 * mutex guards the fields, and the getters return copies made under it, so a result does not
 * change while other threads go on calling. Where a preset error refuses a call, the call leaves
 * no record. Emitted events also wake a waiting test through the condition variable.
 */
#include "support/fake_app_handle.h"

namespace kv::test {

std::vector<EmittedEvent> FakeAppHandle::events() const {
  std::lock_guard lock(mutex_);
  // The copy is built before the guard is destroyed, so an emit on another thread cannot change
  // the vector during the copying.
  return events_;
}

std::vector<EmittedEvent> FakeAppHandle::events_named(std::string_view name) const {
  std::lock_guard lock(mutex_);
  std::vector<EmittedEvent> out;
  for (const auto& e : events_)
    if (e.name == name) out.push_back(e);
  return out;
}

bool FakeAppHandle::wait_for_events(std::string_view name, std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // The whole history is counted afresh at each wake-up, so events emitted before the call count
  // too. After two events of a name, waiting for 2 returns at once, and waiting for 1 twice is met
  // by the same first event. To wait for a new event, ask for the number already seen plus one.
  return changed_.wait_for(lock, timeout, [&] {
    std::size_t n = 0;
    for (const auto& e : events_) n += e.name == name;
    return n >= count;
  });
}

std::vector<std::filesystem::path> FakeAppHandle::asset_folders() const {
  std::lock_guard lock(mutex_);
  return asset_folders_;
}

std::vector<std::string> FakeAppHandle::registered_shortcuts() const {
  std::lock_guard lock(mutex_);
  return registered_;
}

std::vector<std::string> FakeAppHandle::unregistered_shortcuts() const {
  std::lock_guard lock(mutex_);
  return unregistered_;
}

std::set<std::string> FakeAppHandle::active_shortcuts() const {
  std::lock_guard lock(mutex_);
  // active_ can hold a shortcut several times; the set gives its name once.
  return {active_.begin(), active_.end()};
}

std::vector<std::string> FakeAppHandle::opened_links() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

std::vector<std::filesystem::path> FakeAppHandle::revealed_files() const {
  std::lock_guard lock(mutex_);
  return revealed_;
}

std::vector<std::filesystem::path> FakeAppHandle::trashed_files() const {
  std::lock_guard lock(mutex_);
  return trashed_;
}

std::vector<std::vector<std::string>> FakeAppHandle::restarts() const {
  std::lock_guard lock(mutex_);
  return restarts_;
}

int FakeAppHandle::panels_shown() const {
  std::lock_guard lock(mutex_);
  return panels_;
}

std::string FakeAppHandle::last_panel_title() const {
  std::lock_guard lock(mutex_);
  return panel_title_;
}

std::vector<std::string> FakeAppHandle::save_panel_names() const {
  std::lock_guard lock(mutex_);
  return save_names_;
}

std::vector<FileFilter> FakeAppHandle::last_panel_filters() const {
  std::lock_guard lock(mutex_);
  return panel_filters_;
}

void FakeAppHandle::queue_panel_answers(std::vector<std::optional<std::filesystem::path>> answers) {
  std::lock_guard lock(mutex_);
  // Added behind answers still waiting, so several calls add up in order. An empty optional is a
  // queued cancellation and takes up a place like any other answer.
  queued_answers_.insert(queued_answers_.end(), answers.begin(), answers.end());
}

std::optional<std::filesystem::path> FakeAppHandle::next_panel_answer() {
  // The caller already holds mutex_, which is not recursive, so locking here would hang. Queued
  // answers go first; after them panel_answer_ is copied, not moved, and so serves later panels as
  // well. With a queue of A and nothing, and B as the panel answer, four panels give A, cancelled,
  // B, B.
  if (queued_answers_.empty()) return panel_answer_;
  auto answer = std::move(queued_answers_.front());
  queued_answers_.pop_front();
  return answer;
}

std::filesystem::path FakeAppHandle::last_panel_start() const {
  std::lock_guard lock(mutex_);
  return panel_start_;
}

void FakeAppHandle::set_version(std::string version) {
  std::lock_guard lock(mutex_);
  version_ = std::move(version);
}

void FakeAppHandle::refuse_shortcut(std::string shortcut, std::string error) {
  std::lock_guard lock(mutex_);
  // Refusing the same shortcut again replaces its text. Registrations made earlier stay active.
  refused_shortcuts_[std::move(shortcut)] = std::move(error);
}

void FakeAppHandle::fail_asset_folders(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  // The error lasts for later calls until it is set again; passing nothing lets them succeed. The
  // other fail_ setters work the same way.
  asset_error_ = std::move(error);
}

void FakeAppHandle::set_autostart_state(std::expected<bool, std::string> state) {
  // An error stored here is what autostart_enabled returns, until a successful set_autostart
  // replaces it with a plain value.
  std::lock_guard lock(mutex_);
  autostart_ = std::move(state);
}

void FakeAppHandle::fail_set_autostart(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  set_autostart_error_ = std::move(error);
}

void FakeAppHandle::fail_open_in_browser(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  open_error_ = std::move(error);
}

void FakeAppHandle::fail_reveal(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  reveal_error_ = std::move(error);
}

void FakeAppHandle::fail_trash(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  trash_error_ = std::move(error);
}

void FakeAppHandle::set_panel_answer(std::optional<std::filesystem::path> answer) {
  std::lock_guard lock(mutex_);
  panel_answer_ = std::move(answer);
}

void FakeAppHandle::emit(std::string_view event, std::string payload_json) {
  {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), std::move(payload_json)});
  }
  // Notified after the lock is released, so a woken waiter does not at once block on a mutex still
  // held here.
  changed_.notify_all();
}

std::string FakeAppHandle::version() const {
  std::lock_guard lock(mutex_);
  return version_;
}

std::expected<void, std::string> FakeAppHandle::allow_asset_folder(const std::filesystem::path& folder) {
  std::lock_guard lock(mutex_);
  // The text is copied out, so the next call fails in the same way.
  if (asset_error_) return std::unexpected(*asset_error_);
  asset_folders_.push_back(folder);
  return {};
}

std::expected<void, std::string> FakeAppHandle::register_shortcut(std::string_view shortcut) {
  std::lock_guard lock(mutex_);
  // Checked before anything is recorded, so a refused shortcut enters neither list. The map's keys
  // are strings, hence the conversion for the lookup.
  if (auto it = refused_shortcuts_.find(std::string(shortcut)); it != refused_shortcuts_.end())
    return std::unexpected(it->second);
  // registered_ is the history and only grows; active_ is what is held now and shrinks again in
  // unregister_shortcut.
  registered_.emplace_back(shortcut);
  active_.emplace(shortcut);
  return {};
}

void FakeAppHandle::unregister_shortcut(std::string_view shortcut) {
  std::lock_guard lock(mutex_);
  unregistered_.emplace_back(shortcut);
  // Erasing by iterator takes out one entry, where erasing by value would take out all equal ones:
  // a shortcut registered twice and unregistered once stays active. The request is recorded above
  // even when the shortcut was not active.
  if (auto it = active_.find(std::string(shortcut)); it != active_.end()) active_.erase(it);
}

std::expected<bool, std::string> FakeAppHandle::autostart_enabled() {
  std::lock_guard lock(mutex_);
  return autostart_;
}

std::expected<void, std::string> FakeAppHandle::set_autostart(bool on) {
  std::lock_guard lock(mutex_);
  if (set_autostart_error_) return std::unexpected(*set_autostart_error_);
  // autostart_enabled reads this back; a failed call has returned before it and leaves the state
  // as it was.
  autostart_ = on;
  return {};
}

std::optional<std::filesystem::path> FakeAppHandle::pick_folder(std::string_view title,
                                                                const std::filesystem::path& start) {
  std::lock_guard lock(mutex_);
  ++panels_;
  panel_title_ = title;
  panel_start_ = start;
  // A folder panel has no filters, so those of an earlier panel must not remain as if they were
  // its own.
  panel_filters_.clear();
  return next_panel_answer();
}

std::optional<std::filesystem::path> FakeAppHandle::pick_open_file(std::string_view title,
                                                                   const std::vector<FileFilter>& filters) {
  std::lock_guard lock(mutex_);
  ++panels_;
  panel_title_ = title;
  // This panel is given no start folder, so the earlier one is cleared for the same reason.
  panel_start_.clear();
  panel_filters_ = filters;
  return next_panel_answer();
}

std::optional<std::filesystem::path> FakeAppHandle::pick_save_file(std::string_view title,
                                                                   const std::filesystem::path& start,
                                                                   std::string_view suggested_name,
                                                                   const std::vector<FileFilter>& filters) {
  std::lock_guard lock(mutex_);
  ++panels_;
  panel_title_ = title;
  panel_start_ = start;
  // The proposed names are kept as a history, while title, start folder and filters are
  // overwritten by the next panel.
  save_names_.emplace_back(suggested_name);
  panel_filters_ = filters;
  return next_panel_answer();
}

std::expected<void, std::string> FakeAppHandle::open_in_browser(std::string_view url) {
  std::lock_guard lock(mutex_);
  if (open_error_) return std::unexpected(*open_error_);
  opened_.emplace_back(url);
  return {};
}

std::expected<void, std::string> FakeAppHandle::reveal_in_file_manager(const std::filesystem::path& file) {
  std::lock_guard lock(mutex_);
  if (reveal_error_) return std::unexpected(*reveal_error_);
  revealed_.push_back(file);
  return {};
}

std::expected<void, std::string> FakeAppHandle::move_to_trash(const std::filesystem::path& file) {
  std::lock_guard lock(mutex_);
  if (trash_error_) return std::unexpected(*trash_error_);
  trashed_.push_back(file);
  return {};
}

std::expected<void, std::string> FakeAppHandle::restart(const std::vector<std::string>& args) {
  std::lock_guard lock(mutex_);
  // Returns like an ordinary call, so the test goes on running and can record several restarts
  // with their arguments.
  restarts_.push_back(args);
  return {};
}

}  // namespace kv::test
