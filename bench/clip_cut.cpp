// Cutting clips through the command layer (create_clip, as the page calls it)
// while five sessions record at the same time: the "test:" source and four
// stand-in live streams (a yt-dlp that writes a real-time MPEG-TS stream to
// its output). Every round measures, in an order that turns with the round:
//   command  create_clip end to end, its still included;
//   cold cut the same cut command (the segment list on its standard input,
//            the segments read as one byte stream, -c copy, +faststart) run
//            by an ffmpeg started for it, no still;
//   cat      the same segment bytes copied into one file (the floor of
//            copying them);
//   version  a cold `ffmpeg -version` (the floor of starting ffmpeg);
//   still    the clip's still alone, from the time a waiting ffmpeg is
//            handed the first segment to its end.
// Rounds go through the clip lengths 15, 30 and 60 s and the five sessions in
// turn; the first round of each length only warms the caches and is left out.
// Each clip is probed afterwards (untimed) for its length against its span.
// Ratios are taken round by round (command / cold cut of the same segments
// in the same round), then their p50 and p95.
//
// Targets: at 30 s, the command's paired ratio to the cold cut p50 at most
// 0.75x and p95 at most 1.2x; the warm still at most 40 ms; every clip's
// length within 0.05 s of its span.
//
//   bench_clip_cut [rounds per length, default 41]
#include "engine/capture/clip_cut.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <fmt/format.h>

#include "bench/command_bench.h"
#include "desktop/app_state.h"
#include "desktop/core/json_reader.h"
#include "engine/base/process.h"
#include "engine/base/unique_fd.h"
#include "engine/capture/clip_pool.h"
#include "engine/capture/segment_buffer.h"
#include "engine/media/probe.h"
#include "engine/media/warm_ffmpeg.h"

namespace kv {
namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

using bench::Answer;
using bench::BenchAppHandle;
using bench::call;
using bench::load_average;
using bench::millis;
using bench::percentile;

// The resident memory of a process in MB, 0 when it cannot be read.
double rss_mb(std::optional<pid_t> pid) {
  if (!pid) return 0.0;
  std::ifstream status(fmt::format("/proc/{}/status", *pid));
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmRSS:")) return std::atof(line.c_str() + 6) / 1024.0;
  return 0.0;
}

void report_pool_memory(const char* when) {
  const double cut = rss_mb(clip_pool().waiting_cut());
  const double still = rss_mb(clip_pool().waiting_still());
  std::printf("idle clip pool %s: cut %.1f MB + still %.1f MB = %.1f MB RSS (target under 120 MB)\n", when, cut, still,
              cut + still);
}

bool run_ok(const std::vector<std::string>& argv, int stdout_fd = -1) {
  RunOptions options;
  options.spawn.out = Stdio::Null;
  options.spawn.err = Stdio::Inherit;
  options.spawn.stdout_fd = stdout_fd;
  auto done = run(argv, options);
  return done && done->status.success();
}

// The cut command run cold: an ffmpeg started for it, handed the list.
Clock::duration cold_cut(const std::vector<Segment>& segments, const fs::path& work) {
  std::vector<fs::path> files;
  for (const Segment& s : segments) files.push_back(s.path);
  const auto start = Clock::now();
  auto run = start_media_run(clip_cut_command, work / "cold.mp4");
  bool ok = false;
  if (run) {
    hand_over(*run, MediaInput{segment_list_text(files), {}}, child_deadline(ChildKind::cut));
    ok = await_run(*run).end == RunEnd::Done;
  }
  const auto took = Clock::now() - start;
  if (!ok) std::fprintf(stderr, "cold cut failed\n");
  return took;
}

// The still command as it was before it picked its frame ahead of the
// scaling and ran on one thread: the frame picked by an output seek after
// every frame was scaled (the baseline of the still alone).
std::vector<std::string> earlier_still_command(const fs::path& output) {
  return {"ffmpeg",       "-hide_banner",
          "-loglevel",    "error",
          "-nostdin",     "-y",
          "-i",           "pipe:0",
          "-ss",          "0.5",
          "-frames:v",    "1",
          "-vf",          "scale=480:-2:out_range=full,format=yuvj420p",
          "-q:v",         "4",
          "-update",      "1",
          output.string()};
}

// A still alone on a waiting ffmpeg: started, given time to load, then
// timed from the hand-over of the first segment to its end.
Clock::duration still_alone(const MediaCommand& command, const std::vector<Segment>& segments, const fs::path& work) {
  auto run = start_media_run(command, work / "still.jpg");
  if (!run) return Clock::duration::zero();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto start = Clock::now();
  hand_over(*run, MediaInput{{}, {segments.front().path}}, child_deadline(ChildKind::still));
  const bool ok = await_run(*run).end == RunEnd::Done;
  const auto took = Clock::now() - start;
  if (!ok) std::fprintf(stderr, "still failed\n");
  return took;
}

Clock::duration cat_bytes(const std::vector<Segment>& segments, const fs::path& work) {
  auto start = Clock::now();
  UniqueFd out(::open((work / "cat.ts").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  std::vector<std::string> argv{"cat"};
  for (const Segment& s : segments) argv.push_back(s.path.string());
  bool ok = run_ok(argv, out.get());
  auto took = Clock::now() - start;
  if (!ok) std::fprintf(stderr, "cat failed\n");
  return took;
}

Clock::duration ffmpeg_version() {
  auto start = Clock::now();
  run_ok({"ffmpeg", "-version"});
  return Clock::now() - start;
}

struct Figures {
  std::vector<double> command, cold, cat, version, still, earlier_still, ratio, cat_ratio, still_ratio, excess;
  int warm_cuts = 0, warm_stills = 0;
};

void report(double secs, const Figures& f) {
  auto line = [](const char* name, const std::vector<double>& v, const std::vector<double>& base) {
    std::printf("  %-9s p50 %7.1f ms  p95 %7.1f ms   vs cold cut: p50 %.2fx  p95 %.2fx\n", name, percentile(v, 0.5),
                percentile(v, 0.95), percentile(v, 0.5) / percentile(base, 0.5),
                percentile(v, 0.95) / percentile(base, 0.95));
  };
  std::printf("\n%.0f s clips, %zu cuts (%d by a warm cut process, %d by a warm still process):\n", secs,
              f.command.size(), f.warm_cuts, f.warm_stills);
  line("command", f.command, f.cold);
  line("cold cut", f.cold, f.cold);
  line("cat", f.cat, f.cold);
  line("version", f.version, f.cold);
  line("still", f.still, f.cold);
  line("earlier", f.earlier_still, f.cold);
  std::printf("  command/cold cut of the same round: p50 %.2fx  p95 %.2fx\n", percentile(f.ratio, 0.5),
              percentile(f.ratio, 0.95));
  std::printf("  command/cat of the same round:      p50 %.2fx  p95 %.2fx\n", percentile(f.cat_ratio, 0.5),
              percentile(f.cat_ratio, 0.95));
  std::printf("  still/earlier still of the same round: p50 %.2fx  p95 %.2fx\n", percentile(f.still_ratio, 0.5),
              percentile(f.still_ratio, 0.95));
  std::printf("  command over its floors (p50): %.2fx cat, %.2fx ffmpeg -version\n",
              percentile(f.command, 0.5) / percentile(f.cat, 0.5),
              percentile(f.command, 0.5) / percentile(f.version, 0.5));
  double worst = 0.0;
  for (double e : f.excess) worst = std::max(worst, std::abs(e));
  std::printf("  clip length - span: p50 %+.3f s  worst %.3f s  (target within 0.05 s)\n", percentile(f.excess, 0.5),
              worst);
}

int run_bench(int rounds) {
  char home_template[] = "/tmp/kv-bench-clip-XXXXXX";
  fs::path home = ::mkdtemp(home_template);
  fs::path tools = home / "tools";
  fs::path work = home / "work";
  fs::create_directories(tools);
  fs::create_directories(work);
  fs::create_directories(home / "tmp");
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("TMPDIR", (home / "tmp").c_str(), 1);
  ::setenv("KESTRAVO_TOOLS_DIR", tools.c_str(), 1);
  // A live stream as yt-dlp hands it on: MPEG-TS on stdout, in real time.
  {
    std::ofstream script(tools / "yt-dlp");
    script << "#!/bin/sh\nexec ffmpeg -hide_banner -loglevel error -nostdin -re -f lavfi -i "
              "testsrc2=size=1280x720:rate=30 -f lavfi -i sine=frequency=440 -c:v mpeg2video -q:v 4 -g 60 "
              "-c:a aac -f mpegts -\n";
  }
  fs::permissions(tools / "yt-dlp", fs::perms::owner_all);

  AppState state(Settings{}, home / "Movies" / "KESTRAVO");
  BenchAppHandle app;
  const char* links[] = {"test:", "https://live.example/1", "https://live.example/2", "https://live.example/3",
                         "https://live.example/4"};
  for (const char* link : links) {
    Answer started = call(state, app, "start_stream", fmt::format(R"({{"url":"{}"}})", link));
    if (!started.ok) {
      std::fprintf(stderr, "start_stream %s: %s\n", link, started.body.c_str());
      return 1;
    }
  }
  std::printf("five sessions recording; waiting for 64 s of buffer in each...\n");
  auto buffered = [&](std::uint32_t id) {
    std::lock_guard lock(state.streams_mutex);
    return buffer_buffered_secs(*state.streams.at(id).session.buffer);
  };
  for (std::uint32_t id = 1; id <= 5; ++id)
    while (buffered(id) < 64.0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::printf("load average at start: %s\n", load_average().c_str());
  report_pool_memory("before the first cut");

  const std::array<double, 3> lengths{15.0, 30.0, 60.0};
  std::map<double, Figures> figures;
  for (int round = 0; round < rounds * 3; ++round) {
    const double secs = lengths[static_cast<std::size_t>(round) % 3];
    const int nth = round / 3;
    const std::uint32_t id = 1 + static_cast<std::uint32_t>(nth % 5);
    std::vector<Segment> segments;
    {
      std::lock_guard lock(state.streams_mutex);
      segments = buffer_last_secs_locked(*state.streams.at(id).session.buffer, secs);
    }
    Clock::duration command{}, cold{}, cat{}, version{}, still{}, earlier_still{};
    bool warm_cut = false, warm_still = false;
    Answer clip;
    // The four measurements in an order that turns with the round, so that
    // none of them always follows the same one.
    for (int step = 0; step < 6; ++step) {
      switch ((step + nth) % 6) {
        case 0: {
          const auto cut_before = clip_pool().waiting_cut();
          const auto still_before = clip_pool().waiting_still();
          auto start = Clock::now();
          clip = call(state, app, "create_clip", fmt::format(R"({{"id":{},"secs":{}}})", id, secs));
          command = Clock::now() - start;
          // A warm process that did the job has been replaced (or is being).
          warm_cut = cut_before && clip_pool().waiting_cut() != cut_before;
          warm_still = still_before && clip_pool().waiting_still() != still_before;
          break;
        }
        case 1:
          cold = cold_cut(segments, work);
          break;
        case 2:
          cat = cat_bytes(segments, work);
          break;
        case 3:
          version = ffmpeg_version();
          break;
        case 4:
          still = still_alone(clip_still_command, segments, work);
          break;
        case 5:
          earlier_still = still_alone(earlier_still_command, segments, work);
          break;
      }
    }
    if (!clip.ok) {
      std::fprintf(stderr, "create_clip: %s\n", clip.body.c_str());
      return 1;
    }
    auto info = parse_json(clip.body);
    fs::path path = info ? fs::path(info->find("path")->text) : fs::path();
    double span = info ? info->find("durationSecs")->as_double() : 0.0;
    auto measured = probe_duration(path);
    std::error_code ignored;
    fs::remove(path, ignored);
    if (info && info->find("thumbnail")->is_string()) fs::remove(info->find("thumbnail")->text, ignored);
    if (nth == 0) continue;  // the first round of each length warms the caches up
    Figures& f = figures[secs];
    f.command.push_back(millis(command));
    f.cold.push_back(millis(cold));
    f.cat.push_back(millis(cat));
    f.version.push_back(millis(version));
    f.still.push_back(millis(still));
    f.earlier_still.push_back(millis(earlier_still));
    f.still_ratio.push_back(millis(still) / millis(earlier_still));
    f.ratio.push_back(millis(command) / millis(cold));
    f.cat_ratio.push_back(millis(command) / millis(cat));
    f.excess.push_back(measured ? *measured - span : NAN);
    f.warm_cuts += warm_cut ? 1 : 0;
    f.warm_stills += warm_still ? 1 : 0;
    std::printf(
        "%2.0f s, stream %u, %zu segments: command %6.1f ms, cold cut %6.1f ms, cat %5.1f ms, version %5.1f "
        "ms, still %5.1f ms (earlier %5.1f ms), length %+.3f s\n",
        secs, id, segments.size(), millis(command), millis(cold), millis(cat), millis(version), millis(still),
        millis(earlier_still), measured ? *measured - span : NAN);
  }
  std::printf("\nload average at end: %s\n", load_average().c_str());
  std::this_thread::sleep_for(std::chrono::seconds(1));
  report_pool_memory("after the last cut");
  for (double secs : lengths) report(secs, figures[secs]);
  const Figures& thirty = figures[30.0];
  std::printf(
      "\ntargets at 30 s: command/cold cut paired p50 %.2fx (<= 0.75x), p95 %.2fx (<= 1.2x); warm still "
      "p50 %.1f ms (<= 40 ms)\n",
      percentile(thirty.ratio, 0.5), percentile(thirty.ratio, 0.95), percentile(thirty.still, 0.5));

  for (std::uint32_t id = 1; id <= 5; ++id) call(state, app, "stop_stream", fmt::format(R"({{"id":{}}})", id));
  std::error_code ignored;
  fs::remove_all(home, ignored);
  return 0;
}

}  // namespace
}  // namespace kv

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 41;
  return kv::run_bench(std::max(rounds, 2));
}
