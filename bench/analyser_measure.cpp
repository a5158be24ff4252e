// Seconds of ffmpeg per 2-second segment, as a fraction of real time, when
// one analyser measures alone and when five analysers (five recorded streams)
// measure at the same moment. Segments are generated first: H.264 + AAC in
// MPEG-TS, cut by the segment muxer exactly as the recorder cuts a live
// stream. Below 1.0 the analysers keep up with the stream; the ratio five/one
// shows what sharing the machine costs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "engine/analysis/segment_measure.h"
#include "engine/analysis/segment_measure_run.h"
#include "engine/base/process.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kSegments = 10;
constexpr double kSegmentSecs = 2.0;

struct Source {
  const char* name;
  const char* picture;
};

bool make_segments(const std::filesystem::path& dir, const Source& source) {
  const std::vector<std::string> argv{"ffmpeg",
                                      "-hide_banner",
                                      "-loglevel",
                                      "error",
                                      "-nostdin",
                                      "-f",
                                      "lavfi",
                                      "-i",
                                      fmt::format("{}:duration={}", source.picture, kSegments * kSegmentSecs),
                                      "-f",
                                      "lavfi",
                                      "-i",
                                      fmt::format("sine=frequency=440:duration={}", kSegments * kSegmentSecs),
                                      "-c:v",
                                      "libx264",
                                      "-preset",
                                      "veryfast",
                                      "-g",
                                      "60",
                                      "-c:a",
                                      "aac",
                                      "-f",
                                      "segment",
                                      "-segment_time",
                                      "2",
                                      "-segment_format",
                                      "mpegts",
                                      "-reset_timestamps",
                                      "1",
                                      (dir / "seg_%06d.ts").string()};
  const auto made = kv::run(argv);
  return made && made->status.success();
}

// Wall seconds per segment for one analyser measuring every segment in turn,
// or nothing when a measurement failed: a run that fails at once would
// otherwise read as an excellent fraction of real time.
std::optional<double> measure_all(const std::filesystem::path& dir) {
  const auto begin = Clock::now();
  for (int i = 0; i < kSegments; ++i) {
    const auto path = dir / fmt::format("seg_{:06}.ts", i);
    const auto run = kv::run_measure(path, true);
    const kv::SegmentMeasure measured = run ? kv::measure_from_output(run->err) : kv::SegmentMeasure{};
    if (!run || !run->status.success() || !measured.scene || measured.loud_db <= -91.0) {
      std::fprintf(stderr, "measuring %s failed: %s\n", path.c_str(),
                   run ? (run->status.success() ? "no loudness or scene score" : run->status.describe().c_str())
                       : run.error().c_str());
      return std::nullopt;
    }
  }
  return std::chrono::duration<double>(Clock::now() - begin).count() / kSegments;
}

}  // namespace

int main() {
  char templ[] = "/tmp/kv-bench-analyser-XXXXXX";
  const std::filesystem::path root = ::mkdtemp(templ);
  const Source sources[] = {
      {"720p30", "testsrc2=size=1280x720:rate=30"},
      {"1080p60", "testsrc2=size=1920x1080:rate=60"},
  };
  int status = 0;
  for (const auto& source : sources) {
    const auto dir = root / source.name;
    std::filesystem::create_directories(dir);
    if (!make_segments(dir, source)) {
      std::fprintf(stderr, "could not generate the %s segments\n", source.name);
      status = 1;
      continue;
    }
    // The first pass warms the page cache and ffmpeg's libraries.
    const auto warm = measure_all(dir);
    const auto measured_alone = warm ? measure_all(dir) : std::nullopt;
    std::vector<std::optional<double>> per_segment(5);
    if (measured_alone) {
      std::vector<std::thread> analysers;
      for (int a = 0; a < 5; ++a) analysers.emplace_back([&, a] { per_segment[a] = measure_all(dir); });
      for (auto& t : analysers) t.join();
    }
    if (!measured_alone || std::ranges::any_of(per_segment, [](const auto& s) { return !s; })) {
      std::fprintf(stderr, "%s: a measurement failed; no figure\n", source.name);
      status = 1;
      continue;
    }
    const double alone = *measured_alone;
    double five = 0.0;
    for (const auto& s : per_segment) five = std::max(five, *s);

    std::printf("%-8s one analyser:   %.3f s per segment = %.3f of real time\n", source.name, alone,
                alone / kSegmentSecs);
    std::printf("%-8s five at once:   %.3f s per segment = %.3f of real time (slowest of five; %.2fx alone)\n",
                source.name, five, five / kSegmentSecs, five / alone);
  }
  std::filesystem::remove_all(root);
  return status;
}
