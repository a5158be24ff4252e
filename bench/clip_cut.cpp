// Cutting a 30-second clip through the command layer (create_clip, as the page
// calls it) against running the same ffmpeg concat alone on the same
// segments, while five sessions record at the same time: the "test:" source
// and four stand-in live streams (a yt-dlp that writes a real-time MPEG-TS
// stream to its output). The still is timed apart.
//
// Figures, per cut (the first one, a warm-up, left out), as p50 and p95:
//   command/concat  = (create_clip end to end - the bare still) / bare concat
//   took/concat     = the clip's own tookMs / bare concat
//   still           = the bare 480-pixel still of the same clip, in ms
// The bare concat and still run just before and just after each command; the
// baseline is their mean.
// Target: command/concat at most 1.25.
#include "engine/capture/clip_cut.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <vector>

#include <stdlib.h>
#include <unistd.h>

#include <fmt/format.h>

#include "desktop/app_handle.h"
#include "desktop/app_state.h"
#include "desktop/commands/dispatch.h"
#include "desktop/core/json_reader.h"
#include "engine/base/process.h"

namespace kv {
namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// The window is not needed: every call answers as if nothing were there.
class BenchAppHandle : public AppHandle {
 public:
  void emit(std::string_view, std::string) override {}
  std::string version() const override { return "bench"; }
  std::expected<void, std::string> allow_asset_folder(const fs::path&) override { return {}; }
  std::expected<void, std::string> register_shortcut(std::string_view) override { return {}; }
  void unregister_shortcut(std::string_view) override {}
  std::expected<bool, std::string> autostart_enabled() override { return false; }
  std::expected<void, std::string> set_autostart(bool) override { return {}; }
  std::optional<fs::path> pick_folder(std::string_view, const fs::path&) override { return {}; }
  std::optional<fs::path> pick_open_file(std::string_view, const std::vector<FileFilter>&) override { return {}; }
  std::optional<fs::path> pick_save_file(std::string_view, const fs::path&, std::string_view) override { return {}; }
  std::expected<void, std::string> open_in_browser(std::string_view) override { return {}; }
  std::expected<void, std::string> reveal_in_file_manager(const fs::path&) override { return {}; }
  std::expected<void, std::string> move_to_trash(const fs::path&) override { return {}; }
  std::expected<void, std::string> restart(const std::vector<std::string>&) override { return {}; }
};

struct Answer {
  bool ok = false;
  std::string body;
};

Answer call(AppState& state, AppHandle& app, std::string_view name, std::string args) {
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  Reply reply([promise](bool ok, std::string body) { promise->set_value({ok, std::move(body)}); });
  if (!dispatch_command(state, app, name, CommandArgs{std::move(args), false}, std::move(reply)))
    return {false, "unknown command"};
  return future.get();
}

double millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double percentile(std::vector<double> values, double q) {
  std::sort(values.begin(), values.end());
  std::size_t rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(values.size())));
  return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

bool run_ok(const std::vector<std::string>& argv) {
  RunOptions options;
  options.spawn.out = Stdio::Null;
  options.spawn.err = Stdio::Inherit;
  auto done = run(argv, options);
  return done && done->status.success();
}

// The bare concat of the same segments, as one would type it.
Clock::duration bare_concat(const std::vector<Segment>& segments, const fs::path& work, const fs::path& out) {
  std::vector<fs::path> files;
  for (const Segment& s : segments) files.push_back(s.path);
  auto start = Clock::now();
  fs::path list = work / "bare.txt";
  std::ofstream(list, std::ios::binary) << concat_list_text(files);
  bool ok = run_ok({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "concat", "-safe", "0",
                    "-i", list.string(), "-c", "copy", "-movflags", "+faststart", out.string()});
  auto took = Clock::now() - start;
  if (!ok) std::fprintf(stderr, "bare concat failed\n");
  return took;
}

Clock::duration bare_still(const fs::path& clip, const fs::path& out) {
  auto start = Clock::now();
  run_ok({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-i", clip.string(), "-ss", "0.5",
          "-frames:v", "1", "-vf", "scale=480:-2:out_range=full,format=yuvj420p", "-q:v", "4", out.string()});
  return Clock::now() - start;
}

int run_bench(int cuts) {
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
  std::printf("five sessions recording; waiting for 32 s of buffer in each...\n");
  auto buffered = [&](std::uint32_t id) {
    std::lock_guard lock(state.streams_mutex);
    return buffer_buffered_secs(*state.streams.at(id).session.buffer);
  };
  for (std::uint32_t id = 1; id <= 5; ++id)
    while (buffered(id) < 32.0) std::this_thread::sleep_for(std::chrono::milliseconds(200));

  std::vector<double> command_ratio, took_ratio, still_ms;
  for (int i = 0; i < cuts; ++i) {
    std::uint32_t id = 1 + static_cast<std::uint32_t>(i % 5);
    std::vector<Segment> segments;
    {
      std::lock_guard lock(state.streams_mutex);
      segments = buffer_last_secs_locked(*state.streams.at(id).session.buffer, 30.0);
    }
    fs::path bare_out = work / fmt::format("bare_{}.mp4", i);
    fs::path bare_jpg = work / fmt::format("bare_{}.jpg", i);
    // The baseline runs just before and just after the command and counts as
    // their mean, so a passing burst of load weighs on both sides alike.
    auto concat_before = bare_concat(segments, work, bare_out);
    auto still_before = bare_still(bare_out, bare_jpg);
    auto start = Clock::now();
    Answer clip = call(state, app, "create_clip", fmt::format(R"({{"id":{},"secs":30}})", id));
    auto command = Clock::now() - start;
    auto concat_after = bare_concat(segments, work, bare_out);
    auto still_after = bare_still(bare_out, bare_jpg);
    if (!clip.ok) {
      std::fprintf(stderr, "create_clip: %s\n", clip.body.c_str());
      return 1;
    }
    auto concat = (concat_before + concat_after) / 2;
    auto still = (still_before + still_after) / 2;
    auto info = parse_json(clip.body);
    double took = info ? static_cast<double>(info->find("tookMs")->uint_value) : 0.0;
    if (i == 0) continue;  // the first cut warms the caches up
    command_ratio.push_back((millis(command) - millis(still)) / millis(concat));
    took_ratio.push_back(took / millis(concat));
    still_ms.push_back(millis(still));
    std::printf("cut %2d (stream %u, %zu segments): command %.1f ms, tookMs %.0f, bare concat %.1f ms, still %.1f ms\n",
                i + 1, id, segments.size(), millis(command), took, millis(concat), millis(still));
  }

  std::printf("\ncommand/concat  p50 %.2fx  p95 %.2fx  (target <= 1.25x)\n", percentile(command_ratio, 0.5),
              percentile(command_ratio, 0.95));
  std::printf("took/concat     p50 %.2fx  p95 %.2fx\n", percentile(took_ratio, 0.5), percentile(took_ratio, 0.95));
  std::printf("still           p50 %.1f ms  p95 %.1f ms\n", percentile(still_ms, 0.5), percentile(still_ms, 0.95));

  for (std::uint32_t id = 1; id <= 5; ++id) call(state, app, "stop_stream", fmt::format(R"({{"id":{}}})", id));
  std::error_code ignored;
  fs::remove_all(home, ignored);
  return 0;
}

}  // namespace
}  // namespace kv

int main(int argc, char** argv) {
  int cuts = argc > 1 ? std::atoi(argv[1]) : 41;
  return kv::run_bench(std::max(cuts, 2));
}
