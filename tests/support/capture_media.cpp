/*
 * Runs ffmpeg and ffprobe as child processes and turns their text output into values a test can
 * compare. Recorded material comes from one segmenter run whose CSV list is parsed back into
 * segments; timing checks take packet times from a media file and reduce them to a range of steps.
 * A tool that cannot be run shows up as an empty result, not as an error.
 */
#include "support/capture_media.h"

#include <algorithm>
#include <cerrno>
#include <sstream>

#include <sys/wait.h>

#include <fmt/format.h>

#include "engine/base/process.h"
#include "engine/capture/segment_watcher.h"
#include "support/temp_home.h"

namespace kv::test {

// With WNOHANG, waitpid gives 0 while a child still runs and a pid for one that has ended, so only
// -1 with ECHILD means none is left. An ended child met here is reaped by the call.
bool no_children_left() { return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD; }

std::vector<Segment> make_segments(const std::filesystem::path& dir, int secs, bool video) {
  std::filesystem::create_directories(dir);
  std::filesystem::path csv = dir / "segments.csv";
  std::vector<std::string> argv{"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin"};
  if (video)
    argv.insert(argv.end(), {"-f", "lavfi", "-i", fmt::format("testsrc2=size=320x180:rate=30:duration={}", secs)});
  argv.insert(argv.end(), {"-f", "lavfi", "-i", fmt::format("sine=frequency=440:duration={}", secs)});
  // A group of 60 pictures at 30 fps lasts 2 seconds, the same as the segment time, so a keyframe
  // is there at each cut.
  if (video) argv.insert(argv.end(), {"-c:v", "mpeg2video", "-q:v", "4", "-g", "60"});
  argv.insert(argv.end(),
              {"-c:a", "aac", "-f", "segment", "-segment_time", "2", "-segment_format", "mpegts", "-reset_timestamps",
               "1", "-segment_list_type", "csv", "-segment_list", csv.string(), (dir / "seg_%06d.ts").string()});
  auto made = run(argv);
  std::vector<Segment> segments;
  if (!made || !made->status.success()) return segments;
  std::istringstream lines(read_file(csv));
  for (std::string line; std::getline(lines, line);)
    if (auto parsed = parse_segment_line(line)) segments.push_back({dir / parsed->name, parsed->start, parsed->end});
  return segments;
}

std::vector<double> packet_times(const std::filesystem::path& media, const char* stream) {
  auto probe = run({"ffprobe", "-v", "error", "-select_streams", stream, "-show_entries", "packet=pts_time", "-of",
                    "csv=p=0", media.string()});
  std::vector<double> times;
  if (!probe) return times;
  std::istringstream lines(probe->out);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) times.push_back(std::stod(line));
  // Packets are listed in file order, which differs from presentation order when there are
  // B-frames.
  std::sort(times.begin(), times.end());
  return times;
}

std::pair<double, double> step_range(const std::vector<double>& times) {
  // Times 0, 2, 5 give {2, 3}. With fewer than two times the result is {1e9, 0}.
  double low = 1e9, high = 0.0;
  for (std::size_t i = 1; i < times.size(); ++i) {
    low = std::min(low, times[i] - times[i - 1]);
    high = std::max(high, times[i] - times[i - 1]);
  }
  return {low, high};
}

std::size_t csv_lines(const std::filesystem::path& csv) {
  if (!std::filesystem::exists(csv)) return 0;
  std::string text = read_file(csv);
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

}  // namespace kv::test
