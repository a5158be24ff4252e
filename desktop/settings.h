#pragma once
// The user's settings: the record, its file settings.json in the data
// folder, and the view the settings commands answer. The record lives in
// AppState under settings_mutex; every change is saved whole while that lock
// is held. Start-up only reads the file, never writes it.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

class AppHandle;
struct JsonValue;

struct Profile {
  std::string id;  // 12 lower-case hex digits
  std::string name;
  bool operator==(const Profile&) const = default;
};

struct Settings {
  std::optional<std::filesystem::path> clips_dir;  // "clipsDir"; none = default_clips_dir()
  std::uint32_t buffer_minutes = 10;               // "bufferMinutes"
  std::string shortcut = "Control+Alt+KeyC";       // "shortcut"
  bool mcp = false;                                // "mcp"
  bool chatgpt = false;                            // "chatgpt"
  std::vector<Profile> profiles;                   // "profiles"
  std::string active_profile;                      // "activeProfile"; "" = the user's own
  std::uint32_t preview_height = 720;              // "previewHeight"
  bool operator==(const Settings&) const = default;
};

inline constexpr std::array<std::uint32_t, 3> kBufferChoices = {5, 10, 20};
inline constexpr std::array<std::string_view, 5> kShortcutChoices = {"Control+Alt+KeyC", "Control+Shift+KeyC", "F8",
                                                                     "F9", "F10"};
inline constexpr std::array<std::uint32_t, 3> kPreviewChoices = {480, 720, 1080};

bool is_buffer_choice(std::uint32_t minutes);
bool is_shortcut_choice(std::string_view shortcut);
bool is_preview_choice(std::uint32_t height);

// Reads a settings document strictly: an object (unknown keys skipped, a key
// given twice refused) or an array of at most eight values in member order;
// missing members take their defaults. The error names the first fault.
std::expected<Settings, std::string> read_settings(std::string_view text);
// A profile from an object {"id","name"} (both required) or a two-element array.
std::expected<Profile, std::string> read_profile(const JsonValue& value);
// Whether the folder is the data folder or holds it (the root, the home
// folder...), links resolved: no clips folder may be such a folder.
bool holds_data_folder(const std::filesystem::path& folder);
// Out-of-range values back to their defaults (buffer 10, shortcut
// "Control+Alt+KeyC", preview 720), and a clips folder that the folder panel
// would refuse (relative, or holding the data folder) back to the default.
void repair_settings(Settings& settings);
// settings.json read and repaired; the defaults for a missing, unreadable or
// invalid file. Never writes anything.
Settings load_settings();
Settings load_settings_from(const std::filesystem::path& file);

// The record as settings.json holds it: pretty, two-space indent, no final
// line break. Fails only for a clipsDir that is not valid UTF-8.
std::expected<std::string, std::string> settings_to_json(const Settings& settings);
// Writes settings.json whole (atomically), creating the data folder.
// Errors: "sin carpeta de datos", the system's text, the writer's text.
std::expected<void, std::string> save_settings(const Settings& settings);
std::expected<void, std::string> save_settings_to(const Settings& settings, const std::filesystem::path& file);

// Applies `change` to a copy of `live`, saves the copy and only then puts it
// in place: a failed save answers its text and leaves the record in memory
// as settings.json still has it. The caller holds the settings lock.
template <class Change>
std::expected<void, std::string> save_changed_settings(Settings& live, Change&& change) {
  Settings next = live;
  change(next);
  if (auto saved = save_settings(next); !saved) return std::unexpected(saved.error());
  live = std::move(next);
  return {};
}

struct SettingsView {
  std::string clips_dir;  // never empty of meaning: the configured or the default folder, as text
  std::uint32_t buffer_minutes = 10;
  std::string shortcut;
  bool autostart = false;
  std::uint32_t preview_height = 720;
};

// The caller holds the settings lock. Asks the launch-at-login service
// (false when it fails).
SettingsView settings_view(AppHandle& app, const Settings& settings);
// {"clipsDir","bufferMinutes","bufferChoices","shortcut","shortcutChoices",
//  "autostart","previewHeight","previewChoices"}, compact.
std::string write_settings_view(const SettingsView& view);

}  // namespace kv
