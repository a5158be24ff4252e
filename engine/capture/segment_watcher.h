#pragma once
// The segment watcher: follows the recorder's segment list (segments.csv, one
// line "name,start,end" per finished segment), turns every new line into a
// Segment on the session timeline, sends it to the analyser and appends it to
// the rolling buffer.
//
// Threads: one watcher thread per session runs segment_watcher(). Besides it
// only resume_stream touches the watch (restart_watch). Lock order: the
// watch's mutex, then the buffer's.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "engine/analysis/analyser_channel.h"
#include "engine/capture/segment_buffer.h"

namespace kv {

// The watcher's cursor in the current run's segment list.
struct SegmentListWatch {
  std::mutex mutex;           // held for a whole pass; guards every field below
  std::filesystem::path csv;  // the current run's segments.csv
  std::filesystem::path dir;  // the current run's folder
  std::string pending;        // a line read so far whose line feed has not arrived
  std::uint64_t offset = 0;   // bytes of csv already consumed
  double time_offset = 0.0;   // added to every time read from csv
  // When the run started or last listed a new segment, and whether it has
  // listed any: how a frozen recorder is told from a slow one.
  std::chrono::steady_clock::time_point last_growth = std::chrono::steady_clock::now();
  bool grown = false;
};

inline constexpr std::chrono::milliseconds kWatcherPeriod{150};

// One line of the segment list, split from the right (a name may hold commas).
struct SegmentLine {
  std::string name;
  double start = 0.0;
  double end = 0.0;
};
// Nothing when the line has fewer than three parts, a time that is not a
// finite number, or a name that is not a plain file name of the run folder
// (empty, ".", "..", or holding "/" or a NUL byte).
std::optional<SegmentLine> parse_segment_line(std::string_view line);

// Points the watch at a new run (resume). First it reads, as a pass does,
// whatever the old run listed that no pass has read yet, so that the last
// segments of a stopped recorder are not lost; then the new run's list is read
// from its start with its times shifted by the buffer's newest end, which
// continues the session timeline. Takes the watch's lock for all of it (and
// the buffer's inside it, as a pass does).
void restart_watch(SegmentListWatch& watch, SegmentBuffer& buffer, const AnalyserSender& analyser,
                   std::filesystem::path csv, std::filesystem::path dir);

// One pass: reads what was appended to the list since the last pass and hands
// every complete line on (analyser first, then the buffer). A missing list, a
// failed read or bytes that are not UTF-8 end the pass quietly; the next pass
// tries again from the same place. Gives the number of segments added.
std::size_t watcher_pass(SegmentListWatch& watch, SegmentBuffer& buffer, const AnalyserSender& analyser);

// The body of the watcher thread: a pass every kWatcherPeriod until stop is
// set. Catches everything.
void segment_watcher(std::shared_ptr<SegmentListWatch> watch, std::shared_ptr<SegmentBuffer> buffer,
                     std::shared_ptr<std::atomic<bool>> stop, AnalyserSender analyser);

}  // namespace kv
