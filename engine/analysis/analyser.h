#pragma once
// The analyser of a capture session: receives segments and chat messages on
// the session's analyser channel, measures every segment, scores it with the
// moment detector together with the chat counted since the previous segment,
// and appends every finished moment to the session's moment list.
//
// Threads: one analyser thread per session runs analyser_thread(). The
// automatic clip worker drains the moment list (take_moments) under its lock.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/analysis/analyser_channel.h"
#include "engine/analysis/moment_detector.h"
#include "engine/analysis/segment_measure.h"
#include "engine/analysis/segment_measure_run.h"

namespace kv {

struct MomentList {
  std::mutex mutex;  // guards moments
  std::vector<Moment> moments;
};

// Takes every moment out of the list (leaving it empty), under its lock.
std::vector<Moment> take_moments(MomentList& list);

inline constexpr std::chrono::milliseconds kAnalyserWait{200};

// How a segment is measured; tests replace the ffmpeg run.
using SegmentMeasurer = std::function<SegmentMeasure(const Segment& segment, bool video)>;

// Handles one event: a chat message feeds the detector's counters; a segment
// is measured and scored, and a finished moment joins the list.
void analyse_event(MomentDetector& detector, const AnalyserEvent& event, MomentList& moments,
                   const SegmentMeasurer& measure);

// The body of the analyser thread: runs until stop is set (checked before
// every wait of at most kAnalyserWait and after every event) or every sender
// is gone. A moment still open then is dropped. Catches everything.
void analyser_thread(AnalyserReceiver receiver, std::shared_ptr<MomentList> moments,
                     std::shared_ptr<std::atomic<bool>> stop, AnalyserConfig config, SegmentMeasurer measure);

}  // namespace kv
