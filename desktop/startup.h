#pragma once
// Start-up of the process, before and after the window exists. The shell's
// main() calls, in this order:
//   1. has_mcp_stdio_switch(): when true, run_mcp_stdio_bridge() and return
//      its status; nothing else happens in that mode.
//   2. prepend_search_path();
//   3. build_app_state() (settings read and repaired, clips folder made);
//   4. the window; once its loop runs, setup_app() on the main thread.
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "desktop/clips/export_places.h"
#include "engine/base/leftovers.h"
#include "engine/base/legacy_temp_names.h"

namespace kv {

class AppHandle;
struct AppState;

// True when any argument, the program path included, is exactly
// "--mcp-stdio" (byte for byte).
bool has_mcp_stdio_switch(int argc, const char* const* argv);

// The assistant bridge over standard input and output (desktop/mcp/
// stdio_bridge.h); 0 when its input ends.
int run_mcp_stdio_bridge();

// PATH becomes "/opt/homebrew/bin:/usr/local/bin:" followed by its old value
// (empty when unset or not UTF-8), for every child started later.
void prepend_search_path();

// The shared state: settings.json read and repaired in memory (never
// written), the clips folder (clipsDir, else the default one) created with
// its parents (a failure is ignored). Lives for the whole process.
std::unique_ptr<AppState> build_app_state();

// Main thread, once the event loop runs: registers the clip shortcut,
// admits the clips folder to the asset route, makes the saved profile
// current, switches on the assistant connector and the relay bridge when the
// settings ask for them, and starts the background threads. Every failure is
// ignored.
void setup_app(AppState& state, AppHandle& app);

// Runs yt-dlp --version once (under the query deadline) and drops everything
// it gives.
void warm_up_ytdlp();

// Where a run that was killed leaves things behind.
struct LeftoverPlaces {
  // Session folders, the work folders of vertical renders and of transcripts.
  std::filesystem::path temp;
  std::filesystem::path data;  // temporary files of settings.json and the other atomic writes
  // Unfinished clips and verticals, the work folders of edits.
  std::vector<std::filesystem::path> clips;
  // Temporary files of brand.json, music.json and the logo, copies of a song
  // being stored, the folders keeping the song it replaces.
  std::vector<std::filesystem::path> brand;
  // Copies of a clip being exported: the folder the export panel opens in,
  // then the folders of exports whose process is gone (read from the record
  // of exports under way, desktop/clips/export_places.h), each once.
  std::vector<std::filesystem::path> exports;
  std::vector<ExportPlace> finished_exports;  // taken off the record once swept
  std::filesystem::path install_parent;       // half-done update folders beside the install folder
};
// The temporary folder, the data folder, the clips folder with every client
// profile's folder in it, the brand folder of every profile, the folder the
// export panel opens in and those of exports whose process is gone, and the
// folder holding the install folder of this process. Reads the clips and brand
// folders and the record of exports: not on the main thread.
LeftoverPlaces leftover_places(const std::filesystem::path& clips);
// How the start-up sweep reads a name: any temporary name
// (engine/base/temp_name.h) but an update's staging folder, which may hold
// the only copy of an old installation and is left to
// remove_update_leftovers, or a name an older version gave to what it put
// in this kind of place (engine/base/legacy_temp_names.h; none where older
// versions put none of their own forms). Nothing for any other name.
std::optional<LeftoverMark> crash_leftover(std::string_view name, std::optional<LegacyPlace> place);
// Removes what killed runs left in those places: only entries named so
// (crash_leftover), of this user, whose maker no longer runs, never anything
// else (engine/base/leftovers.h); in the folder holding the install folder,
// only what remove_update_leftovers takes. Then the record of exports under
// way in the data folder drops the finished exports swept.
// setup_app runs it on a thread of its own.
void remove_crash_leftovers(const LeftoverPlaces& places);

}  // namespace kv
