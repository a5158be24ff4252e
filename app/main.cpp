// The composition root: the only file that sees the shell, the application
// and the engine together. The executable is either the assistant's
// standard-input bridge, or the application with its window.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include <malloc.h>
#include <pthread.h>

#include <fmt/format.h>

#include "desktop/app_state.h"
#include "desktop/commands/dispatch.h"
#include "desktop/core/paths.h"
#include "desktop/mcp/connector.h"
#include "desktop/mcp/instance_marker.h"
#include "desktop/startup.h"
#include "desktop/streams/streams.h"
#include "shell/desktop_keyring.h"
#include "shell/embedded_assets.h"
#include "shell/shell.h"

namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

[[noreturn]] void fatal(std::string_view error) {
  std::fputs(fmt::format("error while running KESTRAVO: {}\n", error).c_str(), stderr);
  std::fflush(stderr);
  std::_Exit(1);
}

// Builds the shell's context on a thread of its own with an 8 MiB stack and
// waits for it.
std::optional<kv::shell::Context> context_on_large_stack() {
  struct Job {
    std::optional<kv::shell::Context> context;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* data) -> void* {
        try {
          static_cast<Job*>(data)->context = kv::shell::generate_context(kv::shell::embedded_assets());
        } catch (...) {
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) return std::nullopt;
  pthread_join(thread, nullptr);
  return std::move(job.context);
}

bool has_switch(int argc, char** argv, const char* name) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], name) == 0) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // Every block of 128 KiB or more gets a mapping of its own, given back to the
  // system when it is freed. Left alone, glibc raises that limit each time such
  // a block is freed (up to 32 MiB), and from then on large buffers are cut
  // from the heap arena of the thread that asks; freed, they stay resident in
  // that arena, and there is one arena per busy thread. After a few vertical
  // renders (face search on OpenCV's workers) the arenas held 18-20 MB, under
  // 1 MB of it in use; with the limit kept where it starts, under 3 MB.
  ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);

  if (kv::has_mcp_stdio_switch(argc, argv)) return kv::run_mcp_stdio_bridge();

  // Held for the whole run: tells an assistant's bridge that this data folder
  // has a running application, so it starts no second one.
  static const kv::UniqueFd instance_marker = kv::hold_instance_marker(kv::app_data_dir());

  kv::install_process_keyring(kv::make_desktop_keyring());
  kv::prepend_search_path();
  std::unique_ptr<kv::AppState> state = kv::build_app_state();

  auto context = context_on_large_stack();
  if (!context) fatal("the application context could not be built");

  kv::shell::ShellOptions options;
  options.automation = has_switch(argc, argv, "--automation");
  std::error_code ec;
  options.executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) options.executable = std::filesystem::absolute(argv[0], ec);

  auto shell = kv::shell::Shell::build(*context, options);
  if (!shell) fatal(shell.error());

  kv::AppHandle& app = (*shell)->app_handle();
  kv::AppState& shared = *state;
  (*shell)->on_command([&shared, &app](std::string_view name, std::string args, bool bytes, kv::Reply reply) {
    return kv::dispatch_command(shared, app, name, kv::CommandArgs{std::move(args), bytes}, std::move(reply));
  });
  (*shell)->run([&shared, &app] { kv::setup_app(shared, app); });

  // The window is closed. Recording sessions are stopped so their buffers do
  // not stay behind in the temporary folder; other background threads may
  // still hold the shared state, so nothing else is torn down.
  kv::stop_all_streams(shared);
  kv::mcp_forget_endpoint();
  std::fflush(nullptr);
  std::_Exit(0);
}
