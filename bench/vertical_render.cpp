// The vertical 9:16 render end to end through the command layer (make_vertical
// as the page calls it, a stand-in whisper-cli that writes 75 words, the
// thumbnail included) against direct encodes of the same clip with the same
// encoder, as one would type them. The clip: 30 s, 1280 x 720 at 30 frames a
// second with a tone, the committed face moving across it. Every round runs
// each case once, in an order that turns with the round; the first round only
// warms the caches and settles the encoder (the stand-in machine has no
// hardware encoder) and is left out. Figures are percentiles of the rounds'
// paired ratios (a case against its baseline of the same round), in wall time
// and in CPU time of this process and its children.
//
// Baselines: "bare crop", the center picture's own crop and scale encoded
// with nothing else (the floor of a center render: the encoder's work on a
// full 9:16 picture), and "plain", a scale-and-pad encode whose picture is two
// thirds black padding (cheaper to encode than any 9:16 picture of the clip).
// Targets (p50): center (word captions and logo, no zoom) at most 1.10x of
// the bare crop; face (the same captions and logo) 1.6x and blur with zoom,
// word captions, stickers and logo 2.4x of the plain encode. Also printed:
// center with zoom, and where each render's time goes (transcription and
// captions, the encode, the rest: analyses, thumbnail, command).
//
//   bench_vertical_render [measured rounds, default 5] [case,case,...]
// Run it from the build folder (it finds the face picture beside its source).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

#include <stdlib.h>

#include <fmt/format.h>

#include "bench/command_bench.h"
#include "desktop/core/json_reader.h"
#include "desktop/core/paths.h"
#include "engine/base/files.h"
#include "engine/media/encode.h"
#include "engine/render/png_io.h"

namespace kv {
namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using namespace bench;  // the stand-in window, command calls and figures

std::string srt_time(double seconds) {
  const auto ms = static_cast<long long>(std::lround(seconds * 1000));
  return fmt::format("{:02}:{:02}:{:02},{:03}", ms / 3'600'000, ms / 60'000 % 60, ms / 1000 % 60, ms % 1000);
}

// 75 words over 30 s, one every 0.4 s.
std::string seventy_five_words() {
  const char* words[] = {"hola", "qué", "tal", "esto", "es", "increíble", "mira", "el", "golazo", "jajaja"};
  std::string out;
  for (int i = 0; i < 75; ++i) {
    const double start = 0.4 * i;
    out += fmt::format("{}\n{} --> {}\n{}\n\n", i + 1, srt_time(start), srt_time(start + 0.3), words[i % 10]);
  }
  return out;
}

void write_text(const fs::path& file, std::string_view text) {
  std::ofstream out(file, std::ios::binary);
  out << text;
}

void write_script(const fs::path& file, std::string_view body) {
  write_text(file, "#!/bin/sh\n" + std::string(body) + "\n");
  fs::permissions(file, fs::perms::owner_all);
}

}  // namespace
}  // namespace kv

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // progress shows as it comes, even into a file
  using namespace kv;
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  auto root_guard = TempFolder::create(fs::temp_directory_path(), "bench");
  if (!root_guard) return 1;
  const fs::path root = root_guard->path();
  setenv("HOME", root.c_str(), 1);

  // The tools folder: the real ffmpeg and ffprobe, and the stand-in whisper-cli.
  const fs::path tools = root / "tools";
  fs::create_directories(tools);
  for (const char* tool : {"ffmpeg", "ffprobe"}) fs::create_symlink(fs::path("/usr/bin") / tool, tools / tool);
  const fs::path srt = root / "words.srt";
  write_text(srt, seventy_five_words());
  write_script(tools / "whisper-cli", fmt::format("cp '{}' \"${{15}}.srt\"", srt.native()));
  setenv("KESTRAVO_TOOLS_DIR", tools.c_str(), 1);

  const fs::path clips = default_clips_dir();
  fs::create_directories(clips);
  const fs::path clip = clips / "clip_1_1.mp4";
  const fs::path face = fs::path(__FILE__).parent_path().parent_path() / "tests" / "fixtures" / "face.jpg";
  if (!run_ok({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
               "testsrc2=size=1280x720:rate=30:duration=30", "-loop", "1", "-i", face.native(), "-f", "lavfi", "-i",
               "sine=frequency=300:duration=30", "-filter_complex",
               "[1:v]scale=640:640[f];[0:v][f]overlay=x='t*20':y=40:shortest=1[v]", "-map", "[v]", "-map", "2:a",
               "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-t", "30",
               clip.native()})) {
    std::fprintf(stderr, "cannot make the clip\n");
    return 1;
  }
  fs::create_directories(app_data_dir() / "models");
  write_text(app_data_dir() / "models" / "ggml-base.bin", "stand-in");

  BenchAppHandle app;
  AppState state(Settings{}, clips);
  {
    RgbaImage logo = transparent_image(200, 200);
    for (std::size_t i = 0; i < logo.rgba.size(); i += 4) logo.rgba[i] = 255, logo.rgba[i + 3] = 255;
    const fs::path png = root / "logo.png";
    if (!write_png(png, logo)) return 1;
    auto b64 = run({"base64", "-w0", png.native()});
    if (!b64 || !call(state, app, "brand_set_logo", R"({"pngBase64":")" + b64->out + R"("})").ok) return 1;
  }

  // Direct encodes of the clip with libx264 and the render's encoder
  // arguments, through the given graph (its result labelled [out]).
  const auto& libx264 = encoder_list().back();
  auto direct_encode = [&](std::string graph, const fs::path& output) {
    std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-i",
                                     clip.native(), "-filter_complex", std::move(graph), "-map", "[out]", "-map",
                                     "0:a?", "-c:v", std::string(libx264.name)};
    argv.insert(argv.end(), libx264.args.begin(), libx264.args.end());
    argv.insert(argv.end(), {"-pix_fmt", "yuv420p", "-c:a", "copy", "-movflags", "+faststart", output.native()});
    return argv;
  };

  struct Case {
    const char* name;
    std::vector<std::string> direct;  // a direct encode, or else
    std::string args;                 // make_vertical's arguments
    const char* baseline;             // what its ratios are against (none for a baseline)
    double target;                    // p50 of the paired ratios, 0 for none
  };
  const std::string path = R"({"path":")" + clip.string() + R"(",)";
  const std::vector<Case> cases = {
      {"plain",
       direct_encode("[0:v]scale=1080:1920:force_original_aspect_ratio=decrease,"
                     "pad=1080:1920:(ow-iw)/2:(oh-ih)/2,setsar=1[out]",
                     root / "plain.mp4"),
       "", nullptr, 0},
      // The center picture alone (the render's own crop and scale), without
      // transcription, captions, logo or thumbnail.
      {"bare crop",
       direct_encode("[0:v]crop='min(iw,ih*9/16)':'min(ih,iw*16/9)',scale=1080:1920:flags=lanczos,setsar=1[out]",
                     root / "crop.mp4"),
       "", nullptr, 0},
      {"center", {}, path + R"("layout":"center","captions":true,"animated":true,"punch":false})", "bare crop", 1.10},
      {"face", {}, path + R"("layout":"face","captions":true,"animated":true,"punch":false})", "plain", 1.6},
      {"all",
       {},
       path + R"("layout":"blur","captions":true,"animated":true,"punch":true,"emojis":true})",
       "plain",
       2.4},
      {"center+zoom", {}, path + R"("layout":"center","captions":true,"animated":true,"punch":true})", "bare crop", 0},
  };
  // Only the cases asked for (and the baselines).
  const std::string wanted = argc > 2 ? fmt::format(",{},", argv[2]) : "";
  auto runs = [&](const Case& c) {
    return wanted.empty() || !c.baseline || wanted.find(fmt::format(",{},", c.name)) != std::string::npos;
  };
  std::printf("vertical render, 30 s 1280x720 clip, %d measured rounds; load before: %s\n", rounds,
              load_average().c_str());
  struct Round {
    double wall = NAN, cpu = NAN, transcribe = NAN, render = NAN;
  };
  std::map<std::string, std::vector<Round>> measured;
  for (int round = 0; round <= rounds; ++round) {
    for (std::size_t k = 0; k < cases.size(); ++k) {
      const Case& c = cases[(k + round) % cases.size()];
      if (!runs(c)) continue;
      const auto start = Clock::now();
      const double cpu_start = cpu_ms();
      Round r;
      bool ok = true;
      if (!c.direct.empty()) {
        ok = run_ok(c.direct);
      } else {
        const Answer answer = call(state, app, "make_vertical", c.args);
        ok = answer.ok;
        if (round == 0) std::printf("  %s: %s\n", c.name, answer.body.c_str());
        if (auto reply = parse_json(answer.body); ok && reply && reply->find("renderMs")) {
          r.transcribe = reply->find("transcribeMs")->as_double();
          r.render = reply->find("renderMs")->as_double();
        }
      }
      r.wall = millis(Clock::now() - start);
      r.cpu = cpu_ms() - cpu_start;
      if (!ok) std::fprintf(stderr, "%s failed\n", c.name);
      if (round > 0) measured[c.name].push_back(r);
    }
  }
  auto field = [](const std::vector<Round>& rounds, double Round::*f) {
    std::vector<double> out;
    for (const Round& r : rounds) out.push_back(r.*f);
    return out;
  };
  auto paired = [](const std::vector<Round>& a, const std::vector<Round>& b, double Round::*f) {
    std::vector<double> out;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) out.push_back(a[i].*f / b[i].*f);
    return out;
  };
  for (const Case& c : cases) {
    if (!runs(c)) continue;
    const auto& v = measured[c.name];
    std::printf("%-12s wall p50 %7.0f ms  p95 %7.0f ms   CPU p50 %7.0f ms", c.name,
                percentile(field(v, &Round::wall), 0.5), percentile(field(v, &Round::wall), 0.95),
                percentile(field(v, &Round::cpu), 0.5));
    if (c.direct.empty()) {
      std::vector<double> rest;
      for (const Round& r : v) rest.push_back(r.wall - r.transcribe - r.render);
      std::printf("   (transcription and captions %.0f, encode %.0f, the rest %.0f ms)",
                  percentile(field(v, &Round::transcribe), 0.5), percentile(field(v, &Round::render), 0.5),
                  percentile(rest, 0.5));
    }
    std::printf("\n");
  }
  std::printf("paired ratios (each round's case against its baseline of the same round):\n");
  for (const Case& c : cases) {
    if (!c.baseline || !runs(c)) continue;
    const auto& v = measured[c.name];
    const auto wall = paired(v, measured[c.baseline], &Round::wall);
    const auto cpu = paired(v, measured[c.baseline], &Round::cpu);
    const auto floor = paired(v, measured["bare crop"], &Round::wall);
    const double p50 = percentile(wall, 0.5);
    const std::string verdict =
        c.target > 0 ? fmt::format("   target {:.2f}x: {}", c.target, p50 <= c.target ? "met" : "MISSED") : "";
    std::printf("  %-12s vs %-9s wall p50 %.3fx p95 %.3fx   CPU p50 %.3fx p95 %.3fx   vs bare crop p50 %.3fx%s\n",
                c.name, c.baseline, p50, percentile(wall, 0.95), percentile(cpu, 0.5), percentile(cpu, 0.95),
                percentile(floor, 0.5), verdict.c_str());
  }
  std::printf("load after: %s\n", load_average().c_str());
  return 0;
}
