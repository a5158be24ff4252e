// The logo overlay (apply_brand) and the music mix (add_music) on a 30 s
// 1080p clip through the command layer, as the page calls them, against a
// bare ffmpeg run with the same filter graph and arguments, cold, as one would
// type it. Every round runs both, in an order that turns with the round; the
// first round only warms the caches (and lets the render find its encoder)
// and is left out.
//   command  the command's wall time, less its still and length probe
//            (timed apart: the same work done again on the new file);
//   tookMs   what the reply reports (probe, render and naming);
//   bare     ffmpeg alone with the same graph and arguments;
//   CPU      the same two, counted in CPU time of this process and its
//            children: on a busy machine steadier than the wall clock.
//
// Target: command p50 at most 1.15x of bare (five rounds).
//
//   bench_edit_renders [rounds, default 5]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <vector>

#include <stdlib.h>

#include <fmt/format.h>

#include "bench/command_bench.h"
#include "desktop/app_state.h"
#include "desktop/core/json_reader.h"
#include "desktop/core/json_writer.h"
#include "desktop/editing/brand_store.h"
#include "desktop/editing/music_store.h"
#include "engine/base/process.h"
#include "engine/edit/logo.h"
#include "engine/edit/music_mix.h"
#include "engine/media/probe.h"
#include "engine/media/stills.h"

namespace kv {
namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

using bench::Answer;
using bench::BenchAppHandle;
using bench::call;
using bench::cpu_ms;
using bench::load_average;
using bench::millis;
using bench::percentile;
using bench::run_ok;

// One render through the command layer: its wall and CPU time, and those of
// the still and the length probe at its end (the same work done again on the
// new file right after), so that the render is compared without them.
struct Timed {
  double wall_ms = NAN;
  double cpu_ms = NAN;
  double took_ms = NAN;   // the reply's tookMs
  double still_ms = NAN;  // the still and the length probe, wall
  double still_cpu_ms = NAN;
};

Timed command(AppState& state, AppHandle& app, std::string_view name, const fs::path& clip) {
  std::string args = "{\"path\":";
  append_json_string(args, clip.native());
  args += "}";
  const double cpu_before = cpu_ms();
  const auto start = Clock::now();
  Answer answer = call(state, app, name, args);
  const double wall = millis(Clock::now() - start);
  const double cpu = cpu_ms() - cpu_before;
  if (!answer.ok) {
    std::fprintf(stderr, "%.*s failed: %s\n", static_cast<int>(name.size()), name.data(), answer.body.c_str());
    return {};
  }
  auto reply = parse_json(answer.body);
  if (!reply || !reply->find("tookMs") || !reply->find("path")) return {};
  const fs::path made = reply->find("path")->text;
  fs::path still = made;
  still.replace_extension("jpg");
  const double still_cpu_before = cpu_ms();
  const auto tail = Clock::now();
  (void)make_thumbnail(made, still);
  (void)probe_duration(made);
  const double still_ms = millis(Clock::now() - tail);
  const double still_cpu = cpu_ms() - still_cpu_before;
  std::error_code ec;
  fs::remove(made, ec);
  fs::remove(still, ec);
  return {wall, cpu, reply->find("tookMs")->as_double(), still_ms, still_cpu};
}

struct Bare {
  double wall_ms = NAN;
  double cpu_ms = NAN;
};

Bare bare(const std::vector<std::string>& argv, const fs::path& output) {
  const double cpu_before = cpu_ms();
  const auto start = Clock::now();
  const bool ok = run_ok(argv);
  const double took = millis(Clock::now() - start);
  const double cpu = cpu_ms() - cpu_before;
  if (!ok) std::fprintf(stderr, "bare ffmpeg failed\n");
  std::error_code ec;
  fs::remove(output, ec);
  if (!ok) return {};
  return {took, cpu};
}

struct Figures {
  std::vector<double> command, took, still, bare, ratio;
  std::vector<double> command_cpu, bare_cpu, cpu_ratio;
};

void report(const char* name, const Figures& f) {
  std::printf("\n%s, %zu rounds:\n", name, f.command.size());
  std::printf("  command  p50 %8.1f ms  p95 %8.1f ms  (wall time less the still)\n", percentile(f.command, 0.5),
              percentile(f.command, 0.95));
  std::printf("  tookMs   p50 %8.1f ms  p95 %8.1f ms  (as the reply reports it)\n", percentile(f.took, 0.5),
              percentile(f.took, 0.95));
  std::printf("  bare     p50 %8.1f ms  p95 %8.1f ms\n", percentile(f.bare, 0.5), percentile(f.bare, 0.95));
  std::printf("  still    p50 %8.1f ms  (the still and the length probe, apart)\n", percentile(f.still, 0.5));
  std::printf(
      "  command/bare wall: p50 of the rounds' ratios %.3fx, p95 %.3fx; ratio of p50s %.3fx  (target at most "
      "1.15x)\n",
      percentile(f.ratio, 0.5), percentile(f.ratio, 0.95), percentile(f.command, 0.5) / percentile(f.bare, 0.5));
  std::printf("  CPU: command p50 %8.1f ms, bare p50 %8.1f ms; command/bare p50 %.3fx, p95 %.3fx\n",
              percentile(f.command_cpu, 0.5), percentile(f.bare_cpu, 0.5), percentile(f.cpu_ratio, 0.5),
              percentile(f.cpu_ratio, 0.95));
}

int run_bench(int rounds) {
  char home_template[] = "/tmp/kv-bench-edit-XXXXXX";
  const fs::path home = ::mkdtemp(home_template);
  const fs::path clips = home / "Movies" / "KESTRAVO";
  const fs::path work = home / "work";
  fs::create_directories(clips);
  fs::create_directories(work);
  fs::create_directories(home / "tmp");
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("TMPDIR", (home / "tmp").c_str(), 1);

  std::printf("making a 30 s 1080p clip, a logo and a song... (load %s)\n", load_average().c_str());
  const fs::path clip = clips / "clip_1_chat.mp4";
  const fs::path logo = work / "logo.png";
  const fs::path song = work / "song.mp3";
  if (!run_ok({"ffmpeg",    "-hide_banner",
               "-loglevel", "error",
               "-nostdin",  "-y",
               "-f",        "lavfi",
               "-i",        "testsrc2=size=1920x1080:rate=30:duration=30",
               "-f",        "lavfi",
               "-i",        "sine=frequency=440:sample_rate=48000:duration=30",
               "-c:v",      "libx264",
               "-preset",   "veryfast",
               "-pix_fmt",  "yuv420p",
               "-c:a",      "aac",
               "-shortest", clip.native()}) ||
      !run_ok({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
               "color=c=red:s=200x100:d=1", "-frames:v", "1", logo.native()}) ||
      !run_ok({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
               "sine=frequency=220:duration=75", song.native()})) {
    std::fprintf(stderr, "could not make the media\n");
    return 1;
  }

  // The brand's logo and the profile's song, as the stores keep them.
  auto brand_folder = brand_dir();
  if (!brand_folder) return 1;
  fs::copy_file(logo, *brand_folder / "logo.png");
  Brand brand;
  brand.logo = (*brand_folder / "logo.png").string();
  fs::copy_file(song, *brand_folder / "song.mp3");
  Music music;
  music.song = *brand_folder / "song.mp3";
  music.name = "song.mp3";
  music.song_secs = probe_duration(song).value_or(75);
  if (!brand_save(brand) || !music_save(music)) return 1;

  AppState state(Settings{}, clips);
  BenchAppHandle app;

  const std::uint32_t height = 1080;
  const std::string logo_graph = logo_filter_graph(height, logo_height_px(brand.logo_height, height), logo_position(1));
  const fs::path bare_out = work / "bare.mp4";
  const std::vector<std::string> bare_logo = {"ffmpeg",
                                              "-hide_banner",
                                              "-loglevel",
                                              "error",
                                              "-nostdin",
                                              "-y",
                                              "-i",
                                              clip.native(),
                                              "-i",
                                              (*brand_folder / "logo.png").native(),
                                              "-filter_complex",
                                              logo_graph,
                                              "-map",
                                              "[out]",
                                              "-map",
                                              "0:a?",
                                              "-c:v",
                                              "libx264",
                                              "-preset",
                                              "veryfast",
                                              "-crf",
                                              "20",
                                              "-c:a",
                                              "aac",
                                              "-b:a",
                                              "160k",
                                              "-movflags",
                                              "+faststart",
                                              bare_out.native()};
  const double clip_secs = probe_duration(clip).value_or(30);
  std::vector<std::string> bare_music = {"ffmpeg"};
  {
    auto args =
        music_mix_arguments(clip, *music.song, music_filter_graph(0, 0.3, clip_secs, true), clip_secs, bare_out);
    bare_music.insert(bare_music.end(), args.begin(), args.end());
  }

  Figures logo_figures, music_figures;
  for (int round = 0; round <= rounds; ++round) {
    const bool command_first = round % 2 == 0;
    auto measure = [&](Figures& f, std::string_view name, const std::vector<std::string>& bare_argv) {
      Timed c;
      Bare b;
      // Every mix starts at 0 s in the song, like the bare run's graph: a
      // later start decodes (and drops) that much more of the song.
      Music rewound = music_load();
      rewound.position = 0;
      if (!music_save(rewound)) std::fprintf(stderr, "could not rewind the song\n");
      if (command_first) {
        c = command(state, app, name, clip);
        b = bare(bare_argv, bare_out);
      } else {
        b = bare(bare_argv, bare_out);
        c = command(state, app, name, clip);
      }
      if (round == 0) return;  // warm-up
      const double render = c.wall_ms - c.still_ms;
      const double render_cpu = c.cpu_ms - c.still_cpu_ms;
      f.command.push_back(render);
      f.took.push_back(c.took_ms);
      f.still.push_back(c.still_ms);
      f.bare.push_back(b.wall_ms);
      f.ratio.push_back(render / b.wall_ms);
      f.command_cpu.push_back(render_cpu);
      f.bare_cpu.push_back(b.cpu_ms);
      f.cpu_ratio.push_back(render_cpu / b.cpu_ms);
      std::printf(
          "round %d %-11.*s command %8.1f ms (tookMs %8.1f, still %6.1f)  bare %8.1f ms  ratio %.3f  "
          "CPU %8.1f / %8.1f ms = %.3f\n",
          round, static_cast<int>(name.size()), name.data(), render, c.took_ms, c.still_ms, b.wall_ms,
          render / b.wall_ms, render_cpu, b.cpu_ms, render_cpu / b.cpu_ms);
      std::fflush(stdout);
    };
    measure(logo_figures, "apply_brand", bare_logo);
    measure(music_figures, "add_music", bare_music);
  }
  report("apply_brand (logo overlay)", logo_figures);
  report("add_music (music mix)", music_figures);
  std::printf("\nload at the end: %s\n", load_average().c_str());
  std::error_code ec;
  fs::remove_all(home, ec);
  return 0;
}

}  // namespace
}  // namespace kv

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  return kv::run_bench(rounds > 0 ? rounds : 5);
}
