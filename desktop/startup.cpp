#include "desktop/startup.h"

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
#include "desktop/clips/clip_folders.h"
#include "desktop/core/paths.h"
#include "desktop/current_profile.h"
#include "desktop/mcp/connector.h"
#include "desktop/mcp/relay_bridge.h"
#include "desktop/mcp/stdio_bridge.h"
#include "desktop/streams/auto_clips.h"
#include "engine/base/process.h"
#include "engine/base/utf8.h"
#include "engine/media/tool_lookup.h"

namespace kv {

bool has_mcp_stdio_switch(int argc, const char* const* argv) {
  for (int i = 0; i < argc; ++i)
    if (argv[i] && std::strcmp(argv[i], "--mcp-stdio") == 0) return true;
  return false;
}

int run_mcp_stdio_bridge() { return mcp_stdio_bridge(); }

void prepend_search_path() {
  std::string old;
  if (const char* path = std::getenv("PATH"); path && is_valid_utf8(path)) old = path;
  std::string value = "/opt/homebrew/bin:/usr/local/bin:" + old;
  ::setenv("PATH", value.c_str(), 1);
}

std::unique_ptr<AppState> build_app_state() {
  Settings settings = load_settings();
  std::filesystem::path clips = settings.clips_dir ? *settings.clips_dir : default_clips_dir();
  std::error_code ignored;
  std::filesystem::create_directories(clips, ignored);
  return std::make_unique<AppState>(std::move(settings), std::move(clips));
}

void warm_up_ytdlp() {
  try {
    (void)run({tool_path("yt-dlp").string(), "--version"});
  } catch (...) {
  }
}

namespace {

// A background thread the application cannot do without: when it cannot be
// started the process ends.
template <class F>
void start_detached(const char* what, F body) {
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

  start_detached("yt-dlp warm-up", [] { warm_up_ytdlp(); });
  start_auto_clip_worker(state, app);
}

}  // namespace kv
