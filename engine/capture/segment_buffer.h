#pragma once
// The rolling buffer of a capture session: the 2-second segment files on
// disk, oldest first, with their times on the session timeline (which starts
// at 0 when the session starts and keeps increasing across pauses).
//
// Threads: the segment watcher appends; clip cutting, the automatic clip
// worker, series mode, previews and stream_info query. Every function below
// that takes a SegmentBuffer& takes its mutex itself, for a short copy only,
// and never deletes a file or runs a process while holding it.
#include <deque>
#include <filesystem>
#include <mutex>
#include <utility>
#include <vector>

#include "engine/records.h"

namespace kv {

struct SegmentBuffer {
  explicit SegmentBuffer(double keep) : keep_secs(keep) {}

  // How far the oldest kept segment's end may lie behind the newest end:
  // bufferMinutes x 60 when the session started, never changed afterwards.
  const double keep_secs;

  mutable std::mutex mutex;      // guards segments
  std::deque<Segment> segments;  // oldest first, in arrival order
};

// ---- Queries on the contents; the caller holds the buffer's lock. ----

// Every segment whose end is greater than the newest end minus secs.
std::vector<Segment> buffer_last_secs(const std::deque<Segment>& segments, double secs);
// Every segment with end > a and start < b (open bounds on both sides).
std::vector<Segment> segments_overlapping(const std::deque<Segment>& segments, double a, double b);
// The newest segment's end, 0 when empty.
double newest_end(const std::deque<Segment>& segments);
// Newest end minus oldest start, 0 when empty.
double buffered_secs(const std::deque<Segment>& segments);

struct SeriesChunk {
  std::vector<Segment> segments;  // empty while the next part is not complete
  double next_position = 0.0;
};
// The next series part of secs seconds from position on (see next_series_chunk).
SeriesChunk series_chunk(const std::deque<Segment>& segments, double position, double secs);

// Appends a new segment and removes from the front every segment whose end lies
// more than keep_secs behind the new segment's end. Gives the removed ones,
// oldest first, so that the caller deletes their files after unlocking.
std::vector<Segment> append_and_trim(std::deque<Segment>& segments, Segment segment, double keep_secs);

// ---- The same under the buffer's own lock. ----

std::vector<Segment> buffer_last_secs_locked(const SegmentBuffer& buffer, double secs);
std::vector<Segment> buffer_overlapping(const SegmentBuffer& buffer, double a, double b);
double buffer_newest_end(const SegmentBuffer& buffer);
double buffer_buffered_secs(const SegmentBuffer& buffer);
// Series mode: the position moves up to the oldest segment when it has fallen
// out of the buffer; the chunk starts at the first segment starting no earlier
// than position - 0.05 and takes segments while their end minus the chunk's
// start is at most secs + 0.5. Not ready (no segments) until the newest end
// reaches position + secs.
SeriesChunk next_series_chunk(const SegmentBuffer& buffer, double position, double secs);

// Appends under the lock, then deletes the files of the trimmed segments with
// the lock released (failures ignored).
void buffer_append(SegmentBuffer& buffer, Segment segment);

}  // namespace kv
