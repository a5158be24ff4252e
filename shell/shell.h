#pragma once
// The application shell: the one window "main" with its web view, the app
// scheme, the asset route, the command bridge and the application handle.
//
//   auto context = generate_context(embedded_assets());   // any thread
//   auto shell = Shell::build(context, options);          // main thread
//   shell->on_command(...);
//   shell->run([&] { /* once, when the loop has started */ });
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "desktop/app_handle.h"
#include "shell/bridge.h"
#include "shell/embedded_assets.h"

namespace kv::shell {

struct WindowRecord {
  std::string label = "main";
  std::string title = "KESTRAVO";
  int width = 1440, height = 900;
  int min_width = 1120, min_height = 700;
  std::uint8_t background[4] = {15, 11, 9, 255};  // #0F0B09
};

// What the shell is built from: constants and the embedded front end.
struct Context {
  WindowRecord window;
  EmbeddedAssets assets;
};

Context generate_context(EmbeddedAssets assets);

struct ShellOptions {
  // For end-to-end tests only: lets WebKitWebDriver drive the window.
  bool automation = false;
  // The executable, resolved at start (restart and launch at login use it).
  std::filesystem::path executable;
};

class Shell {
 public:
  // Main thread. Opens the display, starts the asset route and creates the
  // window on the embedded page. The error is a short text.
  static std::expected<std::unique_ptr<Shell>, std::string> build(const Context& context, const ShellOptions& options);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  AppHandle& app_handle();
  // Main thread, before run(): where the page's commands go.
  void on_command(Bridge::Handler handler);
  // Main thread. Runs the main loop until the window closes; `ready` is
  // called once on the main thread when the loop has started.
  void run(std::function<void()> ready);

  struct Impl;  // opaque

 private:
  explicit Shell(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace kv::shell
