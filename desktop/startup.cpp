/*
 * Prepares the process before its window exists and finishes the work once the event loop runs.
 * First the search path is extended and one AppState is built from the settings. setup_app then
 * copies what it needs from that state, starts the optional bridges and launches the background
 * work: a yt-dlp warm-up, a cleanup and the automatic clip worker. The cleanup first gathers
 * folders and finished exports into a LeftoverPlaces, then sweeps the folders, with crash_leftover
 * deciding which names count as leftovers.
 */
#include "desktop/startup.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include <unistd.h>

#include "desktop/app_handle.h"
#include "desktop/app_state.h"
#include "desktop/clips/clip_file_actions.h"
#include "desktop/clips/clip_folders.h"
#include "desktop/clips/export_places.h"
#include "desktop/core/paths.h"
#include "desktop/current_profile.h"
#include "desktop/mcp/connector.h"
#include "desktop/mcp/relay_bridge.h"
#include "desktop/mcp/stdio_bridge.h"
#include "desktop/profiles/profiles.h"
#include "desktop/streams/auto_clips.h"
#include "desktop/updates/updater.h"
#include "engine/base/leftovers.h"
#include "engine/base/legacy_temp_names.h"
#include "engine/base/process.h"
#include "engine/base/temp_name.h"
#include "engine/base/utf8.h"
#include "engine/media/tool_lookup.h"
#include "engine/media/warm_ffmpeg.h"

namespace kv {

bool has_mcp_stdio_switch(int argc, const char* const* argv) {
  for (int i = 0; i < argc; ++i)
    if (argv[i] && std::strcmp(argv[i], "--mcp-stdio") == 0) return true;
  return false;
}

int run_mcp_stdio_bridge() { return mcp_stdio_bridge(); }

void prepend_search_path() {
  std::string old;
  // The value is copied into a string at once, because the setenv below may invalidate the pointer
  // getenv returned.
  if (const char* path = std::getenv("PATH"); path && is_valid_utf8(path)) old = path;
  std::string value = "/opt/homebrew/bin:/usr/local/bin:" + old;
  ::setenv("PATH", value.c_str(), 1);
}

std::unique_ptr<AppState> build_app_state() {
  Settings settings = load_settings();
  // The folder is copied out of the settings here, before they are moved into the state.
  std::filesystem::path clips = settings.clips_dir ? *settings.clips_dir : default_clips_dir();
  std::error_code ignored;
  std::filesystem::create_directories(clips, ignored);
  return std::make_unique<AppState>(std::move(settings), std::move(clips));
}

void warm_up_ytdlp() {
  try {
    (void)run({tool_path("yt-dlp").string(), "--version"}, run_options(ChildKind::query));
  } catch (...) {
  }
}

LeftoverPlaces leftover_places(const std::filesystem::path& clips) {
  // One error code serves all the lookups and is not read: an iterator that cannot open its folder
  // equals the end iterator, so a missing folder simply adds nothing.
  std::error_code ec;
  LeftoverPlaces places;
  places.temp = std::filesystem::temp_directory_path(ec);
  places.data = app_data_dir();
  places.clips.push_back(clips);
  // Clips of client profiles go to clips/"Clientes"/{folder}
  // (desktop/profiles/profiles.h).
  for (const auto& entry : std::filesystem::directory_iterator(clips / "Clientes", ec))
    if (entry.is_directory(ec) && !entry.is_symlink(ec)) places.clips.push_back(entry.path());
  // The user's own brand is data/"brand", a client's data/"brand"/{id}
  // (desktop/profiles/profiles.h).
  if (!places.data.empty()) {
    const std::filesystem::path brand = places.data / "brand";
    places.brand.push_back(brand);
    // Links are passed over, so the sweep does not follow one to a folder elsewhere.
    for (const auto& entry : std::filesystem::directory_iterator(brand, ec))
      if (is_profile_id(entry.path().filename().native()) && entry.is_directory(ec) && !entry.is_symlink(ec))
        places.brand.push_back(entry.path());
  }
  // A relative folder would be resolved against the working directory, so only an absolute one is
  // taken.
  if (auto exports = export_panel_folder(); exports.is_absolute()) places.exports.push_back(std::move(exports));
  if (places.data.is_absolute()) places.finished_exports = finished_exports(places.data);
  // Two finished exports in one folder add that folder once, but both stay in finished_exports and
  // both are later taken off the record.
  for (const auto& finished : places.finished_exports)
    if (may_be_swept(finished.folder) && std::ranges::find(places.exports, finished.folder) == places.exports.end())
      places.exports.push_back(finished.folder);
  places.install_parent = default_update_config().install_dir.parent_path();
  return places;
}

std::optional<LeftoverMark> crash_leftover(std::string_view name, std::optional<LegacyPlace> place) {
  // The current name form is tried first, whatever the place. A staging folder returns at once, so
  // it never reaches the legacy reading below.
  if (const auto temp = parse_temp_name(name)) {
    if (temp->role == kUpdateStagingRole) return std::nullopt;
    return LeftoverMark{temp->maker, LeftoverKind::file_or_folder};
  }
  if (place) return read_legacy_temp_name(name, *place);
  return std::nullopt;
}

void remove_crash_leftovers(const LeftoverPlaces& places) {
  // An empty path means the place could not be determined, as when the temporary folder lookup
  // failed, and is skipped. The place is captured by value for the name test.
  const auto sweep = [](const std::filesystem::path& folder, std::optional<LegacyPlace> place) {
    if (folder.empty()) return;
    remove_leftovers(folder, [place](std::string_view name) { return crash_leftover(name, place); });
  };
  using enum LegacyPlace;
  sweep(places.temp, temporary_folder);
  sweep(places.data, data_folder);
  for (const auto& clips : places.clips) sweep(clips, clips_folder);
  for (const auto& brand : places.brand) sweep(brand, data_folder);
  // No legacy place is passed, so in export folders only the current temporary name form counts.
  for (const auto& exports : places.exports) sweep(exports, std::nullopt);
  if (!places.install_parent.empty()) remove_update_leftovers(places.install_parent);
  // Only once their folders are swept: an entry dropped earlier would lose
  // the copy to a crash of this sweep.
  if (places.data.is_absolute()) forget_exports(places.data, places.finished_exports);
}

namespace {

// A background thread the application cannot do without: when it cannot be
// started the process ends.
template <class F>
void start_detached(const char* what, F body) {
  // std::thread throws std::system_error when no thread can be started, which is what the outer
  // handler catches. The inner one is needed because an exception leaving a thread's function
  // would terminate the process.
  try {
    std::thread([body]() mutable {
      try {
        body();
      } catch (...) {
      }
    }).detach();
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "could not start the %s thread: %s\n", what, e.what());
    ::_exit(1);
  }
}

}  // namespace

void setup_app(AppState& state, AppHandle& app) {
  std::string shortcut, active_profile;
  bool mcp = false, chatgpt = false;
  {
    // The fields are copied so that the calls below run without this lock held.
    std::lock_guard lock(state.settings_mutex);
    shortcut = state.settings.shortcut;
    active_profile = state.settings.active_profile;
    mcp = state.settings.mcp;
    chatgpt = state.settings.chatgpt;
  }
  (void)app.register_shortcut(shortcut);           // taken by another program: no shortcut, no message
  (void)app.allow_asset_folder(clips_dir(state));  // the folder and everything below it
  set_current_profile(active_profile);
  // The assistant connector and the relay bridge; the window opens whether
  // they start or not.
  if (mcp) (void)mcp_start(state, app, true);
  if (chatgpt) (void)chatgpt_bridge_start(state, app, true);

  // Neither detached thread holds a reference to the state or the app: the clips folder is worked
  // out here and moved into the cleanup's closure.
  start_detached("yt-dlp warm-up", [] { warm_up_ytdlp(); });
  // Minutes of video a killed run left in the temporary folder and its
  // unfinished clips go, without holding up the window.
  start_detached("leftover cleanup", [clips = clips_dir(state)] { remove_crash_leftovers(leftover_places(clips)); });
  start_auto_clip_worker(state, app);
}

}  // namespace kv
