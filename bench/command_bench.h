#pragma once
// What the benchmarks that drive the command layer share: a window that is
// not there, a command call awaited like the page awaits it, and the figures
// (milliseconds, CPU time, percentiles, the machine's load). Header only: every
// .cpp in bench/ is a program of its own. Call from the benchmark's own
// thread, never from the task runtime's.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include <fmt/format.h>

#include "desktop/app_handle.h"
#include "desktop/app_state.h"
#include "desktop/commands/dispatch.h"
#include "engine/base/process.h"

namespace kv::bench {

// The window is not needed: every call answers as if nothing were there.
class BenchAppHandle : public AppHandle {
 public:
  void emit(std::string_view, std::string) override {}
  std::string version() const override { return "bench"; }
  std::expected<void, std::string> allow_asset_folder(const std::filesystem::path&) override { return {}; }
  std::expected<void, std::string> register_shortcut(std::string_view) override { return {}; }
  void unregister_shortcut(std::string_view) override {}
  std::expected<bool, std::string> autostart_enabled() override { return false; }
  std::expected<void, std::string> set_autostart(bool) override { return {}; }
  std::optional<std::filesystem::path> pick_folder(std::string_view, const std::filesystem::path&) override {
    return {};
  }
  std::optional<std::filesystem::path> pick_open_file(std::string_view, const std::vector<FileFilter>&) override {
    return {};
  }
  std::optional<std::filesystem::path> pick_save_file(std::string_view, const std::filesystem::path&,
                                                      std::string_view, const std::vector<FileFilter>&) override {
    return {};
  }
  std::expected<void, std::string> open_in_browser(std::string_view) override { return {}; }
  std::expected<void, std::string> reveal_in_file_manager(const std::filesystem::path&) override { return {}; }
  std::expected<void, std::string> move_to_trash(const std::filesystem::path&) override { return {}; }
  std::expected<void, std::string> restart(const std::vector<std::string>&) override { return {}; }
};

struct Answer {
  bool ok = false;
  std::string body;
};

// Dispatches one command without waiting: its reply comes through the future.
inline std::future<Answer> send(AppState& state, AppHandle& app, std::string_view name, std::string args) {
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  Reply reply([promise](bool ok, std::string body) { promise->set_value({ok, std::move(body)}); });
  if (!dispatch_command(state, app, name, CommandArgs{std::move(args), false}, std::move(reply))) {
    std::promise<Answer> unknown;
    unknown.set_value({false, "unknown command"});
    return unknown.get_future();
  }
  return future;
}

// Dispatches one command and waits for its reply.
inline Answer call(AppState& state, AppHandle& app, std::string_view name, std::string args) {
  return send(state, app, name, std::move(args)).get();
}

inline double millis(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// CPU time (user + system) of this process and its reaped children, in ms:
// on a busy machine a steadier measure than the wall clock.
inline double cpu_ms() {
  double total = 0;
  for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
    rusage usage{};
    getrusage(who, &usage);
    total += static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
             static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
  }
  return total;
}

// The nearest-rank percentile (q from 0 to 1); NaN for no values.
inline double percentile(std::vector<double> values, double q) {
  if (values.empty()) return NAN;
  std::sort(values.begin(), values.end());
  std::size_t rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(values.size())));
  return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

// "1.23 2.34 3.45 (15 cores)": the load averages of 1, 5 and 15 minutes.
inline std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return fmt::format("{} {} {} ({} cores)", one, five, fifteen, std::thread::hardware_concurrency());
}

// Runs a helper command (fixtures, baselines) with its output dropped and its
// errors shown; true when it exits with status 0.
inline bool run_ok(const std::vector<std::string>& argv) {
  RunOptions options;
  options.spawn.out = Stdio::Null;
  options.spawn.err = Stdio::Inherit;
  auto done = run(argv, options);
  return done && done->status.success();
}

}  // namespace kv::bench
