// Whether memory comes back after recording: the "test:" session records the
// whole time while, cycle after cycle, four more sessions (stand-in live
// streams) are started through the command layer, record with their previews
// asked for every second (as the page's slots do) and a clip cut from each,
// and are stopped. The resident memory, the heap's own figures (in use, and
// free but kept), the threads and the children are printed at the start of
// every cycle and after its stop.
//
// Target: after the first cycle, every cycle ends within 30 MB of the
// resident memory it began with; no thread or child of a stopped session is
// left behind.
//
//   bench_stream_memory [cycles, default 10] [seconds of recording per cycle, default 20]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include <malloc.h>

#include <fmt/format.h>

#include "bench/command_bench.h"
#include "bench/live_streams.h"
#include "desktop/app_state.h"
#include "desktop/core/json_reader.h"
#include "desktop/streams/auto_clips.h"

namespace kv {
namespace {

using Clock = std::chrono::steady_clock;
using bench::call;

struct Snapshot {
  double rss = 0, heap_used = 0, heap_free = 0;
  int threads = 0;
  std::size_t children = 0;
};

Snapshot snapshot() {
  const struct mallinfo2 heap = ::mallinfo2();
  return {bench::rss_mb(), static_cast<double>(heap.uordblks + heap.hblkhd) / 1048576.0,
          static_cast<double>(heap.fordblks) / 1048576.0, static_cast<int>(bench::self_status("Threads:")),
          bench::descendants().size()};
}

std::string describe(const Snapshot& s) {
  return fmt::format("RSS {:6.1f} MB (heap in use {:5.1f} MB, free but kept {:5.1f} MB), {:3} threads, {} children",
                     s.rss, s.heap_used, s.heap_free, s.threads, s.children);
}

std::optional<std::uint32_t> start(AppState& state, AppHandle& app, const std::string& link) {
  auto answer = call(state, app, "start_stream", fmt::format(R"({{"url":"{}"}})", link));
  auto info = parse_json(answer.body);
  if (!answer.ok || !info) {
    std::fprintf(stderr, "start_stream %s: %s\n", link.c_str(), answer.body.c_str());
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(info->find("id")->as_double());
}

// Records for `secs`, asking every session for its preview each second and,
// half-way, cutting a 10-second clip of each extra session.
void record(AppState& state, AppHandle& app, const std::vector<std::uint32_t>& ids,
            const std::vector<std::uint32_t>& extra, int secs) {
  for (int second = 0; second < secs; ++second) {
    const auto tick = Clock::now();
    for (std::uint32_t id : ids) call(state, app, "stream_preview", fmt::format(R"({{"id":{}}})", id));
    if (second == secs / 2) {
      for (std::uint32_t id : extra) {
        auto clip = call(state, app, "create_clip", fmt::format(R"({{"id":{},"secs":10}})", id));
        if (!clip.ok) std::fprintf(stderr, "create_clip %u: %s\n", id, clip.body.c_str());
      }
    }
    std::this_thread::sleep_until(tick + std::chrono::seconds(1));
  }
}

int run_bench(int cycles, int secs) {
  // The allocator setting the application makes at start-up (app/main.cpp).
  ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  bench::BenchHome home;
  bench::make_bench_home(home, "memory");
  AppState state(Settings{}, home.home / "Movies" / "KESTRAVO");
  bench::BenchAppHandle app;
  start_auto_clip_worker(state, app);

  const auto resident = start(state, app, bench::kFiveLinks[0]);
  if (!resident) return 1;
  std::printf("load average at start: %s\n", bench::load_average().c_str());
  std::printf("before any cycle: %s\n", describe(snapshot()).c_str());

  std::vector<double> growth;
  for (int cycle = 1; cycle <= cycles; ++cycle) {
    const Snapshot before = snapshot();
    std::vector<std::uint32_t> extra;
    for (std::size_t i = 1; i < bench::kFiveLinks.size(); ++i) {
      auto id = start(state, app, bench::kFiveLinks[i]);
      if (!id) return 1;
      extra.push_back(*id);
    }
    std::vector<std::uint32_t> all{*resident};
    all.insert(all.end(), extra.begin(), extra.end());
    record(state, app, all, extra, secs);
    const Snapshot recording = snapshot();
    for (std::uint32_t id : extra) call(state, app, "stop_stream", fmt::format(R"({{"id":{}}})", id));
    const Snapshot after = snapshot();
    growth.push_back(after.rss - before.rss);
    std::printf("cycle %2d  start: %s\n          recording: %s\n          stopped: %s\n          change %+.1f MB\n",
                cycle, describe(before).c_str(), describe(recording).c_str(), describe(after).c_str(),
                after.rss - before.rss);
    std::fflush(stdout);
  }
  std::printf("load average at end: %s\n", bench::load_average().c_str());
  std::printf("\nRSS change per cycle (MB):");
  for (double g : growth) std::printf(" %+.1f", g);
  const double worst = growth.size() > 1 ? *std::max_element(growth.begin() + 1, growth.end()) : 0.0;
  std::printf("\nworst cycle after the first: %+.1f MB (target at most +30 MB)\n", worst);

  call(state, app, "stop_stream", fmt::format(R"({{"id":{}}})", *resident));
  return 0;
}

}  // namespace
}  // namespace kv

int main(int argc, char** argv) {
  const int cycles = argc > 1 ? std::atoi(argv[1]) : 10;
  const int secs = argc > 2 ? std::atoi(argv[2]) : 20;
  return kv::run_bench(std::max(cycles, 1), std::max(secs, 4));
}
