/*
 * Moves the user's settings between settings.json, the Settings record and the JSON view sent as
 * an answer. Loading reads the file strictly, falls back to a default record on failure, then
 * repairs values outside the permitted choices. Saving serialises the whole record and replaces
 * the file atomically. The functions keep no state of their own: the caller owns the record, and
 * the choice arrays in the header drive both the repair and the lists in the view.
 */
#include "desktop/settings.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

#include <fmt/format.h>

#include "desktop/app_handle.h"
#include "desktop/core/json_reader.h"
#include "desktop/core/json_record.h"
#include "desktop/core/json_writer.h"
#include "desktop/core/paths.h"
#include "engine/base/atomic_write.h"
#include "engine/base/files.h"
#include "engine/base/os_error.h"

namespace kv {

bool is_buffer_choice(std::uint32_t minutes) {
  return std::ranges::find(kBufferChoices, minutes) != kBufferChoices.end();
}

bool is_shortcut_choice(std::string_view shortcut) {
  return std::ranges::find(kShortcutChoices, shortcut) != kShortcutChoices.end();
}

bool is_preview_choice(std::uint32_t height) {
  return std::ranges::find(kPreviewChoices, height) != kPreviewChoices.end();
}

namespace {

using Result = std::expected<void, std::string>;

// The position in this list is the index that read_field switches on: "mcp" is 3 and
// "previewHeight" is 7. A new field needs a name here, a case there and a line in
// settings_to_json, or it is not kept across a restart.
constexpr std::string_view kFields[] = {"clipsDir", "bufferMinutes", "shortcut",      "mcp",
                                        "chatgpt",  "profiles",      "activeProfile", "previewHeight"};

constexpr std::string_view kProfileFields[] = {"id", "name"};

// Index 0 is "id" and anything else is "name", so a third profile field would need a real switch.
Result read_profile_field(Profile& profile, std::size_t index, const JsonValue& v) {
  return assign_read(index == 0 ? profile.id : profile.name, json_string(v));
}

// Sets the member with this index from the value.
Result read_field(Settings& s, std::size_t index, const JsonValue& v) {
  switch (index) {
    case 0:
      // Null is how settings_to_json writes "no folder chosen", so it must read back as an empty
      // optional and not as a type error.
      if (v.is_null()) {
        s.clips_dir.reset();
        return {};
      }
      if (!v.is_string()) return std::unexpected(invalid_type(v, "path string"));
      s.clips_dir = std::filesystem::path(v.text);
      return {};
    case 1:
      return assign_read(s.buffer_minutes, json_u32(v));
    case 2:
      return assign_read(s.shortcut, json_string(v));
    case 3:
      return assign_read(s.mcp, json_bool(v));
    case 4:
      return assign_read(s.chatgpt, json_bool(v));
    // read_profile checks each element. Profiles need both fields, whereas a missing member of
    // Settings keeps its default.
    case 5:
      return assign_read(s.profiles, read_sequence(v, read_profile));
    case 6:
      return assign_read(s.active_profile, json_string(v));
    case 7:
      return assign_read(s.preview_height, json_u32(v));
  }
  return {};
}

}  // namespace

std::expected<Profile, std::string> read_profile(const JsonValue& v) {
  return read_record<Profile>(v, {"Profile", kProfileFields, /*all_required=*/true}, read_profile_field);
}

// Checks form and types, not ranges: a bufferMinutes of 7 is accepted here and becomes 10 in
// repair_settings.
std::expected<Settings, std::string> read_settings(std::string_view text) {
  if (!is_valid_utf8(text)) return std::unexpected("stream did not contain valid UTF-8");
  auto doc = parse_json(text);
  if (!doc) return std::unexpected(doc.error());
  return read_record<Settings>(*doc, {"Settings", kFields}, read_field);
}

// Weak canonicalisation also works for a folder that does not exist yet. The data folder is the
// first argument, since the question is whether it lies inside the chosen one: with data in
// /data/app, choosing /data answers true and /data/app/clips answers false.
bool holds_data_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  const std::filesystem::path chosen = std::filesystem::weakly_canonical(folder, ec);
  if (ec) return false;
  const std::filesystem::path data = std::filesystem::weakly_canonical(app_data_dir(), ec);
  if (ec) return false;
  return path_within(data, chosen);
}

// Each member is repaired by itself, so one bad value does not cost the others: a buffer of 15
// becomes 10 while a valid "F9" stays. The fallbacks must themselves be permitted choices and
// match the defaults in Settings.
void repair_settings(Settings& s) {
  // The folder panel's checks: a relative folder would depend on where the
  // application was started, and one that holds the data folder (the root,
  // the home folder) would admit secrets.json to the asset route.
  if (s.clips_dir && (!s.clips_dir->is_absolute() || holds_data_folder(*s.clips_dir))) s.clips_dir.reset();
  if (!is_buffer_choice(s.buffer_minutes)) s.buffer_minutes = 10;
  if (!is_shortcut_choice(s.shortcut)) s.shortcut = std::string(kShortcutChoices[0]);
  if (!is_preview_choice(s.preview_height)) s.preview_height = 720;
}

Settings load_settings_from(const std::filesystem::path& file) {
  Settings settings;
  if (auto text = read_file(file)) {
    // The record is replaced only after a complete read, so a document with one fault gives all
    // defaults and not a half-filled record.
    if (auto read = read_settings(*text)) settings = std::move(*read);
  }
  repair_settings(settings);
  return settings;
}

Settings load_settings() { return load_settings_from(settings_path()); }

std::expected<std::string, std::string> settings_to_json(const Settings& s) {
  // A Linux path may hold any bytes except NUL, but JSON text must be UTF-8. Checking before the
  // writer starts means no partial document is returned.
  if (s.clips_dir && !is_valid_utf8(s.clips_dir->native()))
    return std::unexpected("path contains invalid UTF-8 characters");
  std::string out;
  JsonWriter w(out, JsonWriter::Style::Pretty);
  // Keys follow the order of kFields. Only these are written, so an unknown key that reading
  // skipped disappears with the next save.
  w.begin_object();
  w.key("clipsDir");
  if (s.clips_dir)
    w.string(s.clips_dir->native());
  else
    w.null();
  w.key("bufferMinutes").uint(s.buffer_minutes);
  w.key("shortcut").string(s.shortcut);
  w.key("mcp").boolean(s.mcp);
  w.key("chatgpt").boolean(s.chatgpt);
  w.key("profiles").begin_array();
  for (const auto& p : s.profiles) {
    w.begin_object();
    w.key("id").string(p.id);
    w.key("name").string(p.name);
    w.end_object();
  }
  w.end_array();
  w.key("activeProfile").string(s.active_profile);
  w.key("previewHeight").uint(s.preview_height);
  w.end_object();
  return out;
}

std::expected<void, std::string> save_settings_to(const Settings& settings, const std::filesystem::path& file) {
  std::filesystem::path folder = file.parent_path();
  // A bare file name such as "settings.json" has an empty parent and is refused instead of landing
  // in the working directory.
  if (folder.empty()) return std::unexpected("sin carpeta de datos");
  // Serialising comes before the disk is touched, so a record that cannot be written as JSON
  // creates no folder and leaves the existing file as it was.
  auto text = settings_to_json(settings);
  if (!text) return std::unexpected(text.error());
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(os_error_text(ec));
  return write_file_atomically(file, *text, 0644);
}

std::expected<void, std::string> save_settings(const Settings& settings) {
  return save_settings_to(settings, settings_path());
}

SettingsView settings_view(AppHandle& app, const Settings& settings) {
  SettingsView view;
  // The view holds the folder in effect, so a reader cannot tell a default from the same folder
  // chosen by hand.
  view.clips_dir = path_text(settings.clips_dir ? *settings.clips_dir : default_clips_dir());
  view.buffer_minutes = settings.buffer_minutes;
  view.shortcut = settings.shortcut;
  // Autostart is not part of the record; it is asked of the application each time, and a failed
  // query shows as off.
  auto autostart = app.autostart_enabled();
  view.autostart = autostart.has_value() && *autostart;
  view.preview_height = settings.preview_height;
  return view;
}

std::string write_settings_view(const SettingsView& view) {
  std::string out;
  out.reserve(256);
  JsonWriter w(out);
  w.begin_object();
  w.key("clipsDir").string(view.clips_dir);
  w.key("bufferMinutes").uint(view.buffer_minutes);
  // The choices come from the same arrays that the is_*_choice checks search, so each value
  // offered here survives repair_settings.
  w.key("bufferChoices").begin_array();
  for (auto c : kBufferChoices) w.uint(c);
  w.end_array();
  w.key("shortcut").string(view.shortcut);
  w.key("shortcutChoices").begin_array();
  for (auto c : kShortcutChoices) w.string(c);
  w.end_array();
  w.key("autostart").boolean(view.autostart);
  w.key("previewHeight").uint(view.preview_height);
  w.key("previewChoices").begin_array();
  for (auto c : kPreviewChoices) w.uint(c);
  w.end_array();
  w.end_object();
  return out;
}

}  // namespace kv
