#include "engine/capture/segment_watcher.h"

#include <cerrno>
#include <cmath>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "engine/analysis/decimal.h"
#include "engine/base/unique_fd.h"
#include "engine/base/utf8.h"

namespace kv {
namespace {

std::string_view trim_ascii(std::string_view s) {
  constexpr std::string_view blanks = " \t\n\r\v\f";
  const auto first = s.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

bool is_plain_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// Everything from offset to the end of the file, read 8 KiB at a time.
// failed is set when a read failed; what came before it is still given.
std::string read_from(int fd, std::uint64_t offset, bool& failed) {
  std::string data;
  char chunk[8192];
  failed = false;
  for (;;) {
    const ssize_t n = ::pread(fd, chunk, sizeof chunk, static_cast<off_t>(offset + data.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      failed = true;
      break;
    }
    if (n == 0) break;
    data.append(chunk, static_cast<std::size_t>(n));
  }
  return data;
}

// A malformed line is dropped without a trace.
bool handle_line(const SegmentListWatch& watch, std::string_view line, SegmentBuffer& buffer,
                 const AnalyserSender& analyser) {
  const auto parsed = parse_segment_line(line);
  if (!parsed) return false;
  Segment segment{watch.dir / parsed->name, parsed->start + watch.time_offset, parsed->end + watch.time_offset};
  analyser.send(segment);  // an analyser that has ended is no reason to stop
  buffer_append(buffer, std::move(segment));
  return true;
}

}  // namespace

std::optional<SegmentLine> parse_segment_line(std::string_view line) {
  line = trim_ascii(line);
  const auto last = line.rfind(',');
  if (last == std::string_view::npos || last == 0) return std::nullopt;
  const auto middle = line.rfind(',', last - 1);
  if (middle == std::string_view::npos) return std::nullopt;

  const std::string_view name = line.substr(0, middle);
  const auto start = parse_decimal(line.substr(middle + 1, last - middle - 1));
  const auto end = parse_decimal(line.substr(last + 1));
  if (!start || !end || !std::isfinite(*start) || !std::isfinite(*end)) return std::nullopt;
  if (!is_plain_file_name(name)) return std::nullopt;
  return SegmentLine{std::string(name), *start, *end};
}

namespace {

// A pass with the watch's lock already held.
std::size_t read_new_lines(SegmentListWatch& watch, SegmentBuffer& buffer, const AnalyserSender& analyser) {
  const UniqueFd file(::open(watch.csv.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return 0;

  bool read_failed = false;
  const std::string data = read_from(file.get(), watch.offset, read_failed);

  std::size_t added = 0;
  std::size_t at = 0;
  while (at < data.size()) {
    const auto feed = data.find('\n', at);
    // A piece is one line with its line feed, or the unfinished rest of the file.
    // After a failed read that rest is left for the next pass.
    if (feed == std::string::npos && read_failed) break;
    const std::size_t piece_end = feed == std::string::npos ? data.size() : feed + 1;
    const std::string_view piece(data.data() + at, piece_end - at);
    const bool finished = piece.back() == '\n';
    if (!is_valid_utf8(piece)) {
      // An unfinished piece may end inside a character: wait for the rest. A
      // finished line never becomes UTF-8: drop it rather than stall on it.
      if (!finished) break;
      at = piece_end;
      watch.offset += piece.size();
      watch.pending.clear();
      continue;
    }
    at = piece_end;
    watch.offset += piece.size();
    watch.pending.append(piece);
    if (finished) {
      const std::string line = std::move(watch.pending);
      watch.pending.clear();
      if (handle_line(watch, line, buffer, analyser)) ++added;
    }
  }
  return added;
}

}  // namespace

std::size_t watcher_pass(SegmentListWatch& watch, SegmentBuffer& buffer, const AnalyserSender& analyser) {
  std::lock_guard lock(watch.mutex);
  const std::uint64_t before = watch.offset;
  const std::size_t added = read_new_lines(watch, buffer, analyser);
  if (watch.offset != before) {
    watch.last_growth = std::chrono::steady_clock::now();
    watch.grown = true;
  }
  return added;
}

void restart_watch(SegmentListWatch& watch, SegmentBuffer& buffer, const AnalyserSender& analyser,
                   std::filesystem::path csv, std::filesystem::path dir) {
  std::lock_guard lock(watch.mutex);
  read_new_lines(watch, buffer, analyser);
  watch.csv = std::move(csv);
  watch.dir = std::move(dir);
  watch.pending.clear();
  watch.offset = 0;
  watch.time_offset = buffer_newest_end(buffer);
  watch.last_growth = std::chrono::steady_clock::now();
  watch.grown = false;
}

void segment_watcher(std::shared_ptr<SegmentListWatch> watch, std::shared_ptr<SegmentBuffer> buffer,
                     std::shared_ptr<std::atomic<bool>> stop, AnalyserSender analyser) {
  try {
    while (!stop->load(std::memory_order_relaxed)) {
      try {
        watcher_pass(*watch, *buffer, analyser);
      } catch (...) {
        // A failed pass is retried at the next period from the same place.
      }
      std::this_thread::sleep_for(kWatcherPeriod);
    }
  } catch (...) {
  }
}

}  // namespace kv
