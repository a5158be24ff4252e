/*
 * Selects, appends and trims recorded segments by their times, in two layers. The functions on a
 * deque do the arithmetic without locking, and the ones on a SegmentBuffer hold its mutex around a
 * single call to them. Queries return copies, which stay valid after the unlock, though the file
 * behind a copy lasts only until buffer_append trims that segment.
 */
#include "engine/capture/segment_buffer.h"

#include <algorithm>
#include <system_error>

namespace kv {

// Segment times come from ffmpeg's list as decimals (10.033333); a
// subtraction of two of them can land a hair off a span of exactly N seconds,
// which would add a whole extra segment to a clip or trim one the buffer
// keeps. Differences within this margin of the bound count as on it.
constexpr double kTimeMargin = 1e-6;

std::vector<Segment> buffer_last_secs(const std::deque<Segment>& segments, double secs) {
  std::vector<Segment> out;
  if (segments.empty()) return out;
  const double from = segments.back().end - secs;
  for (const Segment& s : segments) {
    // With 2-second segments, a newest end of 60 and secs 10, from is 50: the segment ending at 50
    // is left out and the five after it are taken.
    if (s.end > from + kTimeMargin) out.push_back(s);
  }
  return out;
}

std::vector<Segment> segments_overlapping(const std::deque<Segment>& segments, double a, double b) {
  std::vector<Segment> out;
  for (const Segment& s : segments) {
    if (s.end > a + kTimeMargin && s.start < b - kTimeMargin) out.push_back(s);
  }
  return out;
}

double newest_end(const std::deque<Segment>& segments) { return segments.empty() ? 0.0 : segments.back().end; }

double buffered_secs(const std::deque<Segment>& segments) {
  return segments.empty() ? 0.0 : segments.back().end - segments.front().start;
}

SeriesChunk series_chunk(const std::deque<Segment>& segments, double position, double secs) {
  if (segments.empty()) return {{}, position};
  const double from = std::max(position, segments.front().start);
  // Returns the moved-up position even when the part is not ready, so a caller that stores it does
  // not fall behind the buffer again.
  if (segments.back().end + kTimeMargin < from + secs) return {{}, from};

  SeriesChunk chunk{{}, from};
  for (const Segment& s : segments) {
    if (chunk.segments.empty()) {
      // Tolerates a start slightly before the position: for 10, a segment starting at 9.96 opens
      // the chunk and one at 9.94 is skipped.
      if (s.start < from - 0.05) continue;
      chunk.segments.push_back(s);
    } else if (s.end - chunk.segments.front().start <= secs + 0.5) {
      chunk.segments.push_back(s);
    } else {
      break;
    }
  }
  // The next part begins where the last taken segment ends, not at from + secs, so a part that
  // runs a little long or short causes neither overlap nor gap.
  if (!chunk.segments.empty()) chunk.next_position = chunk.segments.back().end;
  return chunk;
}

std::vector<Segment> append_and_trim(std::deque<Segment>& segments, Segment segment, double keep_secs) {
  const double end = segment.end;
  segments.push_back(std::move(segment));
  std::vector<Segment> removed;
  // The segment just appended is never its own victim.
  while (segments.size() > 1 && end - segments.front().end > keep_secs + kTimeMargin) {
    // Age is measured from end to end: with keep_secs 60 and a new end of 100, a segment ending at
    // 40 stays and one ending at 38 goes.
    removed.push_back(std::move(segments.front()));
    segments.pop_front();
  }
  return removed;
}

// std::mutex is not recursive, so these locking versions call the plain ones and must not call
// each other.
std::vector<Segment> buffer_last_secs_locked(const SegmentBuffer& buffer, double secs) {
  std::lock_guard lock(buffer.mutex);
  return buffer_last_secs(buffer.segments, secs);
}

std::vector<Segment> buffer_overlapping(const SegmentBuffer& buffer, double a, double b) {
  std::lock_guard lock(buffer.mutex);
  return segments_overlapping(buffer.segments, a, b);
}

double buffer_newest_end(const SegmentBuffer& buffer) {
  std::lock_guard lock(buffer.mutex);
  return newest_end(buffer.segments);
}

double buffer_buffered_secs(const SegmentBuffer& buffer) {
  std::lock_guard lock(buffer.mutex);
  return buffered_secs(buffer.segments);
}

SeriesChunk next_series_chunk(const SegmentBuffer& buffer, double position, double secs) {
  std::lock_guard lock(buffer.mutex);
  return series_chunk(buffer.segments, position, secs);
}

void buffer_append(SegmentBuffer& buffer, Segment segment) {
  std::vector<Segment> removed;
  {
    std::lock_guard lock(buffer.mutex);
    removed = append_and_trim(buffer.segments, std::move(segment), buffer.keep_secs);
  }
  for (const Segment& s : removed) {
    std::error_code ignored;
    std::filesystem::remove(s.path, ignored);
  }
}

}  // namespace kv
