#pragma once
// Start-up of the process, before and after the window exists. The shell's
// main() calls, in this order:
//   1. has_mcp_stdio_switch(): when true, run_mcp_stdio_bridge() and return
//      its status; nothing else happens in that mode.
//   2. prepend_search_path();
//   3. build_app_state() (settings read and repaired, clips folder made);
//   4. the window; once its loop runs, setup_app() on the main thread.
#include <memory>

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

// Runs yt-dlp --version once and drops everything it gives.
void warm_up_ytdlp();

}  // namespace kv
