// The logo overlay (apply_brand) and the music mix (add_music) on a 30 s
// 1080p clip through the command layer, as the page calls them, end to end
// (the still and the length the reply carries included: the user waits for
// them), against a bare ffmpeg run with the same filter graph and arguments,
// cold, as one would type it. Every round runs both, in an order that turns
// with the round; the first round only warms the caches (and lets the render
// find its encoder) and is left out. Figures are the percentiles of the
// rounds' paired ratios (command / bare of the same round), in wall time and
// in CPU time of this process and its children (on a busy machine the
// steadier of the two), and the floors: reading the clip's bytes (cat) and a
// cold "ffmpeg -version".
//
// Target: add_music p50 at most 1.15x of the bare mix; apply_brand the same
// of the bare overlay (five rounds).
//
//   bench_edit_renders [rounds, default 5] [apply_brand | add_music, default both]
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

// One render through the command layer, end to end, as the page waits for it.
struct Timed {
  double wall_ms = NAN;
  double cpu_ms = NAN;
  double took_ms = NAN;  // the reply's tookMs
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
  std::error_code ec;
  fs::remove(made, ec);
  fs::remove(still, ec);
  return {wall, cpu, reply->find("tookMs")->as_double()};
}

struct Bare {
  double wall_ms = NAN;
  double cpu_ms = NAN;
};

// A command line run to its end, timed; `output` (if any) removed after.
Bare bare(const std::vector<std::string>& argv, const fs::path& output = {}) {
  const double cpu_before = cpu_ms();
  const auto start = Clock::now();
  const bool ok = run_ok(argv);
  const double took = millis(Clock::now() - start);
  const double cpu = cpu_ms() - cpu_before;
  if (!ok) std::fprintf(stderr, "%s failed\n", argv.front().c_str());
  std::error_code ec;
  if (!output.empty()) fs::remove(output, ec);
  if (!ok) return {};
  return {took, cpu};
}

struct Figures {
  std::vector<double> command, took, bare, ratio;
  std::vector<double> command_cpu, bare_cpu, cpu_ratio;
  std::vector<double> cat, version;  // the floors
};

void report(const char* name, const Figures& f) {
  std::printf("\n%s, %zu rounds:\n", name, f.command.size());
  std::printf("  command  p50 %8.1f ms  p95 %8.1f ms  (end to end, still and length included)\n",
              percentile(f.command, 0.5), percentile(f.command, 0.95));
  std::printf("  tookMs   p50 %8.1f ms  p95 %8.1f ms  (as the reply reports it)\n", percentile(f.took, 0.5),
              percentile(f.took, 0.95));
  std::printf("  bare     p50 %8.1f ms  p95 %8.1f ms\n", percentile(f.bare, 0.5), percentile(f.bare, 0.95));
  std::printf("  floors   cat of the clip p50 %.1f ms, cold ffmpeg -version p50 %.1f ms\n", percentile(f.cat, 0.5),
              percentile(f.version, 0.5));
  const double p50 = percentile(f.ratio, 0.5);
  std::printf("  command/bare wall, paired: p50 %.3fx  p95 %.3fx  (target at most 1.15x: %s)\n", p50,
              percentile(f.ratio, 0.95), p50 <= 1.15 ? "met" : "MISSED");
  std::printf("  command/bare CPU,  paired: p50 %.3fx  p95 %.3fx  (command p50 %.1f ms, bare p50 %.1f ms)\n",
              percentile(f.cpu_ratio, 0.5), percentile(f.cpu_ratio, 0.95), percentile(f.command_cpu, 0.5),
              percentile(f.bare_cpu, 0.5));
  std::printf("  command/floors: p50 %.1fx cat, %.1fx ffmpeg -version\n",
              percentile(f.command, 0.5) / percentile(f.cat, 0.5),
              percentile(f.command, 0.5) / percentile(f.version, 0.5));
}

int run_bench(int rounds, std::string_view only) {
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

  // Every saved clip has its still beside it.
  fs::path clip_still = clip;
  clip_still.replace_extension("jpg");
  if (!make_thumbnail(clip, clip_still)) return 1;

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

  const std::vector<std::string> cat = {"cat", clip.native()};
  const std::vector<std::string> version = {"ffmpeg", "-version"};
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
      const Bare floor_cat = bare(cat);
      const Bare floor_version = bare(version);
      if (round == 0) return;  // warm-up
      f.command.push_back(c.wall_ms);
      f.took.push_back(c.took_ms);
      f.bare.push_back(b.wall_ms);
      f.ratio.push_back(c.wall_ms / b.wall_ms);
      f.command_cpu.push_back(c.cpu_ms);
      f.bare_cpu.push_back(b.cpu_ms);
      f.cpu_ratio.push_back(c.cpu_ms / b.cpu_ms);
      f.cat.push_back(floor_cat.wall_ms);
      f.version.push_back(floor_version.wall_ms);
      std::printf(
          "round %d %-11.*s command %8.1f ms (tookMs %8.1f)  bare %8.1f ms  ratio %.3f  CPU %8.1f / %8.1f ms = %.3f\n",
          round, static_cast<int>(name.size()), name.data(), c.wall_ms, c.took_ms, b.wall_ms, c.wall_ms / b.wall_ms,
          c.cpu_ms, b.cpu_ms, c.cpu_ms / b.cpu_ms);
      std::fflush(stdout);
    };
    if (only.empty() || only == "apply_brand") measure(logo_figures, "apply_brand", bare_logo);
    if (only.empty() || only == "add_music") measure(music_figures, "add_music", bare_music);
  }
  if (!logo_figures.command.empty()) report("apply_brand (logo overlay)", logo_figures);
  if (!music_figures.command.empty()) report("add_music (music mix)", music_figures);
  std::printf("\nload at the end: %s\n", load_average().c_str());
  std::error_code ec;
  fs::remove_all(home, ec);
  return 0;
}

}  // namespace
}  // namespace kv

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  return kv::run_bench(rounds > 0 ? rounds : 5, argc > 2 ? argv[2] : "");
}
