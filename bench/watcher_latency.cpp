// How long a segment takes from its line in segments.csv to the rolling
// buffer, with the watcher thread running as in a session. Lines are appended
// at phases spread over the watcher's period; the figures are set against the
// period as this machine sleeps it in the same run. Target: the slowest
// arrival within one period (a ratio of about 1.0x, never 2x).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "engine/capture/segment_watcher.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kLines = 60;

double millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double percentile(std::vector<double> values, double q) {
  std::sort(values.begin(), values.end());
  const auto rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(values.size())));
  return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

}  // namespace

int main() {
  char templ[] = "/tmp/kv-bench-latency-XXXXXX";
  const std::filesystem::path dir = ::mkdtemp(templ);
  auto watch = std::make_shared<kv::SegmentListWatch>();
  watch->csv = dir / "segments.csv";
  watch->dir = dir;
  auto buffer = std::make_shared<kv::SegmentBuffer>(600.0);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto channel = kv::make_analyser_channel();
  std::thread watcher(kv::segment_watcher, watch, buffer, stop, channel.sender);
  channel.sender.reset();

  // The baseline: the watcher's period as this machine sleeps it now.
  double period = 0.0;
  for (int i = 0; i < 5; ++i) {
    const auto begin = Clock::now();
    std::this_thread::sleep_for(kv::kWatcherPeriod);
    period += millis(Clock::now() - begin) / 5.0;
  }

  std::ofstream out(watch->csv, std::ios::binary | std::ios::app);
  std::vector<double> latency;
  for (int i = 0; i < kLines; ++i) {
    // Phases spread over the period, so that some lines just miss a pass.
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + (i * 37) % 150));
    const double end = 2.0 * i + 2.0;
    out << fmt::format("seg_{:06}.ts,{:.6f},{:.6f}\n", i, end - 2.0, end) << std::flush;
    const auto begin = Clock::now();
    while (kv::buffer_newest_end(*buffer) < end) std::this_thread::sleep_for(std::chrono::microseconds(200));
    latency.push_back(millis(Clock::now() - begin));
    while (channel.receiver.receive(std::chrono::milliseconds(0)).status == kv::AnalyserReceiver::Status::event) {
    }
  }
  stop->store(true);
  watcher.join();
  std::filesystem::remove_all(dir);

  const double worst = *std::max_element(latency.begin(), latency.end());
  std::printf("line to buffer: p50 %.1f ms  p95 %.1f ms  max %.1f ms (%d lines)\n", percentile(latency, 0.5),
              percentile(latency, 0.95), worst, kLines);
  std::printf("max / watcher period (%.1f ms measured): %.2fx  (target <= 1.0x)\n", period, worst / period);
  return 0;
}
