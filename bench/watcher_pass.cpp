// Cost of one segment watcher pass when the segment list is short (10 lines)
// and when it is long (10,000 lines, about five and a half hours of 2-second
// segments). Each pass finds one new line, as in a running session. The
// ratio long/short should stay near 1: a pass reads only what was appended.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "engine/capture/segment_watcher.h"

namespace {

std::string line(long i) { return fmt::format("seg_{:06}.ts,{:.6f},{:.6f}\n", i, 2.0 * i, 2.0 * i + 2.0); }

void BM_WatcherPass(benchmark::State& state) {
  char templ[] = "/tmp/kv-bench-watcher-XXXXXX";
  const std::filesystem::path dir = ::mkdtemp(templ);
  kv::SegmentListWatch watch;
  watch.csv = dir / "segments.csv";
  watch.dir = dir;
  kv::SegmentBuffer buffer(600.0);
  auto channel = kv::make_analyser_channel();

  long next = 0;
  {
    std::ofstream out(watch.csv, std::ios::binary);
    for (; next < state.range(0); ++next) out << line(next);
  }
  kv::watcher_pass(watch, buffer, channel.sender);  // the session has caught up

  std::ofstream out(watch.csv, std::ios::binary | std::ios::app);
  for (auto _ : state) {
    out << line(next++) << std::flush;
    const auto begin = std::chrono::steady_clock::now();
    const auto added = kv::watcher_pass(watch, buffer, channel.sender);
    const auto end = std::chrono::steady_clock::now();
    if (added != 1) state.SkipWithError("the pass did not find the new line");
    state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
    // Keep the analyser queue from growing through the run.
    while (channel.receiver.receive(std::chrono::milliseconds(0)).status == kv::AnalyserReceiver::Status::event) {
    }
  }
  out.close();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_WatcherPass)
    ->Arg(10)
    ->Arg(10000)
    ->Iterations(2000)
    ->Repetitions(5)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// Keeps the median time per pass of each list length to print the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<long, double> median_us;
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.aggregate_name != "median") continue;
      const long lines = std::stol(run.run_name.args);
      median_us[lines] = run.GetAdjustedRealTime();
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (reporter.median_us.count(10) && reporter.median_us.count(10000)) {
    std::printf("watcher pass, 10,000-line list vs 10-line list: %.2fx (median %.1f us vs %.1f us)\n",
                reporter.median_us[10000] / reporter.median_us[10], reporter.median_us[10000], reporter.median_us[10]);
  }
  benchmark::Shutdown();
  return 0;
}
