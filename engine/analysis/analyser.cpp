/*
 * Runs the loop that turns channel events into moments. analyser_thread owns the detector and
 * passes each received event to analyse_event; the moment list is the state shared with other
 * threads, and take_moments empties it under the same mutex that guards appends.
 */
#include "engine/analysis/analyser.h"

namespace kv {

std::vector<Moment> take_moments(MomentList& list) {
  std::lock_guard lock(list.mutex);
  return std::exchange(list.moments, {});
}

void analyse_event(MomentDetector& detector, const AnalyserEvent& event, MomentList& moments,
                   const SegmentMeasurer& measure) {
  if (const auto* chat = std::get_if<ChatEvent>(&event)) {
    detector.add_chat(chat->hype);
    return;
  }
  const auto& segment = std::get<Segment>(event);
  const SegmentMeasure measured = measure(segment, detector.config.video);
  // Must be set before detect_moment, which consumes it for this same segment.
  if (measured.scene) detector.pending_scene = measured.scene;
  if (auto moment = detector.detect_moment(segment.start, segment.end, measured.loud_db)) {
    // Locked only for the append, so a slow measurement never holds up take_moments.
    std::lock_guard lock(moments.mutex);
    moments.moments.push_back(*moment);
  }
}

void analyser_thread(AnalyserReceiver receiver, std::shared_ptr<MomentList> moments,
                     std::shared_ptr<std::atomic<bool>> stop, AnalyserConfig config, SegmentMeasurer measure) {
  try {
    MomentDetector detector(config);
    while (!stop->load(std::memory_order_relaxed)) {
      auto received = receiver.receive(kAnalyserWait);
      if (received.status == AnalyserReceiver::Status::closed) break;
      if (received.status == AnalyserReceiver::Status::timed_out) continue;
      try {
        analyse_event(detector, received.event, *moments, measure);
      } catch (...) {
        // One event that could not be handled does not end the analysis.
      }
    }
  } catch (...) {
  }
}

}  // namespace kv
