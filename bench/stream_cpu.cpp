// What recording costs in CPU beside the recorder itself. Rounds alternate
// between two phases, their order turning with the round:
//   bare  the recorders alone: "test:" and four stand-in live streams (a
//         yt-dlp that writes a real-time MPEG-TS stream, piped into ffmpeg's
//         segment muxer), started as the sessions start them, nothing else;
//   app   the same five links recorded through the command layer as the page
//         records them: start_stream, list_streams every second, and every
//         session's preview asked for every second (as the page's slots do),
//         with the analyser measuring every segment and the automatic clip
//         worker running.
// Each phase is measured over the same window once every session has listed
// its first segments: the CPU time of the whole process tree (this process,
// its threads and every child, running or reaped) per second of wall time.
//
// Target: the app phase uses at most 1.5x the CPU of the bare phase.
//
// The floor: what the app phase adds, per segment measured, against the CPU of
// a cold `ffmpeg -version` (measured in the same run between the rounds), the
// process start every measuring run pays however little it measures.
//
//   bench_stream_cpu [rounds, default 3] [seconds per window, default 30] [sessions, default 5]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench/command_bench.h"
#include "bench/live_streams.h"
#include "desktop/app_state.h"
#include "desktop/core/json_reader.h"
#include "desktop/streams/auto_clips.h"
#include "engine/capture/capture_session.h"
#include "engine/capture/recorder.h"
#include "engine/capture/segment_buffer.h"
#include "engine/media/tool_lookup.h"

namespace kv {
namespace {

using Clock = std::chrono::steady_clock;
using bench::call;

constexpr auto kWarmUp = std::chrono::seconds(6);

// Cores used by the whole process tree, and by this process's own threads,
// while `tick` runs once a second for `secs` seconds.
struct Cores {
  double tree = 0, self = 0;
};
template <class Tick>
Cores cores_over(int secs, Tick&& tick) {
  const auto before = bench::tree_cpu_seconds();
  const auto begin = Clock::now();
  for (int second = 0; second < secs; ++second) {
    tick();
    std::this_thread::sleep_until(begin + std::chrono::seconds(second + 1));
  }
  const auto after = bench::tree_cpu_seconds();
  const double wall = std::chrono::duration<double>(Clock::now() - begin).count();
  return {(after.total - before.total) / wall, (after.self - before.self) / wall};
}

// True once the segment list in `folder` names at least `count` segments.
bool listed(const std::filesystem::path& csv, int count) {
  std::ifstream in(csv);
  int lines = 0;
  for (std::string line; std::getline(in, line);) ++lines;
  return lines >= count;
}

std::optional<Cores> bare_phase(const bench::BenchHome& home, int sessions, int secs) {
  std::vector<Ingest> recorders;
  std::vector<std::filesystem::path> folders;
  for (int i = 0; i < sessions; ++i) {
    folders.push_back(home.work / fmt::format("bare{}", i));
    std::filesystem::create_directories(folders.back());
    auto ingest = start_ingest(bench::kFiveLinks[static_cast<std::size_t>(i)], folders.back(), 2, std::nullopt);
    if (!ingest) {
      std::fprintf(stderr, "recorder %d: %s\n", i, ingest.error().c_str());
      for (auto& r : recorders) stop_ingest(r);
      return std::nullopt;
    }
    recorders.push_back(std::move(*ingest));
  }
  for (const auto& r : recorders)
    while (!listed(r.csv, 2)) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::this_thread::sleep_for(kWarmUp);
  const Cores cores = cores_over(secs, [] {});
  for (auto& r : recorders) stop_ingest(r);
  for (const auto& f : folders) std::filesystem::remove_all(f);
  return cores;
}

std::optional<Cores> app_phase(const bench::BenchHome& home, int sessions, int secs) {
  AppState state(Settings{}, home.home / "Movies" / "KESTRAVO");
  bench::BenchAppHandle app;
  start_auto_clip_worker(state, app);
  std::vector<std::uint32_t> ids;
  auto stop_all = [&] {
    for (std::uint32_t id : ids) call(state, app, "stop_stream", fmt::format(R"({{"id":{}}})", id));
  };
  for (int i = 0; i < sessions; ++i) {
    auto answer =
        call(state, app, "start_stream", fmt::format(R"({{"url":"{}"}})", bench::kFiveLinks[static_cast<std::size_t>(i)]));
    auto info = parse_json(answer.body);
    if (!answer.ok || !info) {
      std::fprintf(stderr, "start_stream: %s\n", answer.body.c_str());
      stop_all();
      return std::nullopt;
    }
    ids.push_back(static_cast<std::uint32_t>(info->find("id")->as_double()));
  }
  // What the page does every second: the list, and each slot's preview, all
  // sent at once and none waiting for the answers to the ones before.
  std::vector<std::future<bench::Answer>> asked;
  auto page = [&] {
    std::erase_if(asked, [](auto& f) { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    asked.push_back(bench::send(state, app, "list_streams", "{}"));
    for (std::uint32_t id : ids) asked.push_back(bench::send(state, app, "stream_preview", fmt::format(R"({{"id":{}}})", id)));
  };
  auto buffered = [&](std::uint32_t id) {
    std::lock_guard lock(state.streams_mutex);
    return buffer_buffered_secs(*state.streams.at(id).session.buffer);
  };
  for (std::uint32_t id : ids)
    while (buffered(id) < 2.0) {
      page();
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
  const auto warm_until = Clock::now() + kWarmUp;
  while (Clock::now() < warm_until) {
    page();
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  const Cores cores = cores_over(secs, page);
  for (auto& f : asked) f.wait();
  stop_all();
  return cores;
}

// CPU seconds of one cold `ffmpeg -version`, over `runs` runs one after another.
double cold_start_cpu(int runs) {
  const auto before = bench::tree_cpu_seconds();
  for (int i = 0; i < runs; ++i) bench::run_ok({tool_path("ffmpeg").string(), "-hide_banner", "-version"});
  return (bench::tree_cpu_seconds().total - before.total) / runs;
}

int run_bench(int rounds, int secs, int sessions) {
  bench::BenchHome home;
  bench::make_bench_home(home, "cpu");
  std::printf("%d sessions, %d s windows; load average at start: %s\n", sessions, secs,
              bench::load_average().c_str());
  std::vector<double> bare, app, own, ratio, extra_per_segment, start;
  for (int round = 0; round < rounds; ++round) {
    std::optional<Cores> b, a;
    if (round % 2 == 0) {
      b = bare_phase(home, sessions, secs);
      a = app_phase(home, sessions, secs);
    } else {
      a = app_phase(home, sessions, secs);
      b = bare_phase(home, sessions, secs);
    }
    if (!a || !b) return 1;
    bare.push_back(b->tree);
    app.push_back(a->tree);
    own.push_back(a->self);
    ratio.push_back(a->tree / b->tree);
    // Each session measures one segment every kSegmentSecs.
    extra_per_segment.push_back((a->tree - b->tree) * kSegmentSecs / sessions);
    start.push_back(cold_start_cpu(10));
    std::printf("round %d: bare recorders %.3f cores, app %.3f cores (its own threads %.3f) = %.2fx; added per segment %.0f ms CPU, a cold ffmpeg start %.0f ms (load %s)\n",
                round + 1, b->tree, a->tree, a->self, a->tree / b->tree, extra_per_segment.back() * 1000,
                start.back() * 1000, bench::load_average().c_str());
    std::fflush(stdout);
  }
  std::printf("\nmedian: bare %.3f cores (%.3f per session), app %.3f cores (%.3f per session, its own threads %.3f)\n",
              bench::percentile(bare, 0.5), bench::percentile(bare, 0.5) / sessions, bench::percentile(app, 0.5),
              bench::percentile(app, 0.5) / sessions, bench::percentile(own, 0.5));
  std::printf("app / bare recorders: median %.2fx, worst %.2fx (target at most 1.5x)\n", bench::percentile(ratio, 0.5),
              *std::max_element(ratio.begin(), ratio.end()));
  std::printf("added per segment measured: median %.0f ms CPU, of which a cold ffmpeg start (the floor of one run per "
              "segment) %.0f ms\n",
              bench::percentile(extra_per_segment, 0.5) * 1000, bench::percentile(start, 0.5) * 1000);
  std::printf("load average at end: %s\n", bench::load_average().c_str());
  return 0;
}

}  // namespace
}  // namespace kv

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
  const int secs = argc > 2 ? std::atoi(argv[2]) : 30;
  const int sessions = argc > 3 ? std::atoi(argv[3]) : 5;
  return kv::run_bench(std::max(rounds, 1), std::max(secs, 5), std::clamp(sessions, 1, 5));
}
