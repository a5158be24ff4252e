#pragma once
// The preview still of a capture session, made by the analyser's measuring
// run. While the window keeps asking for previews, the ffmpeg run that
// measures each new segment also writes that segment's still (the frame at
// 0.5 s, 480 pixels wide: byte for byte the picture make_thumbnail gives), so
// one ffmpeg start serves both where a preview of its own would start one
// more for every segment. The preview takes the still from here and makes one
// of its own only when the measuring run has not made it and will not.
//
// Threads: the session's analyser thread runs the measurer that
// preview_measurer() gives; any thread may call want(), take() and close().
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "engine/analysis/analyser.h"
#include "engine/base/process.h"

namespace kv {

class PreviewStills {
 public:
  using Clock = std::chrono::steady_clock;
  // How long after the last ask the measuring runs go on making stills: the
  // window asks every second while it shows a session's preview.
  static constexpr std::chrono::seconds kKeepMaking{5};

  // The window asks for a preview: segments measured from now until
  // kKeepMaking after the last ask are measured with their still.
  void want(Clock::time_point now = Clock::now());
  bool wanted(Clock::time_point now = Clock::now()) const;

  // The measurer's side: the run of `segment` starts, with or without its
  // still; then it has ended, with the still's bytes or without a still.
  void measuring(const Segment& segment, bool with_still);
  void measured(const Segment& segment, std::optional<std::string> jpeg);

  // The still of `segment` from its measuring run. Waits while that run is
  // under way, or while the segment still waits for its turn (segments are
  // measured in timeline order), at most `limit`: a measuring run takes a
  // fraction of a segment, so a longer wait means the analyser is behind.
  // Nothing when the run made no still, passed without one, did not come
  // within `limit`, or the session is closing.
  std::optional<std::string> take(const Segment& segment, std::chrono::milliseconds limit);

  // The session is ending: nothing more will be measured; waiting takes end.
  void close();

 private:
  mutable std::mutex mutex_;  // guards everything below
  std::condition_variable changed_;
  Clock::time_point wanted_until_{};
  std::optional<Segment> current_;  // the segment being measured
  bool current_with_still_ = false;
  double measured_end_ = -std::numeric_limits<double>::infinity();  // timeline end of the last one measured
  std::filesystem::path still_segment_;                             // the segment `still_` shows
  std::string still_;
  bool closed_ = false;
};

// How long a preview waits for the measuring run's still before making its
// own: two segment lengths.
inline constexpr std::chrono::milliseconds kPreviewStillWait{4000};

// What a measuring run adds to write the still of its segment to `still`:
// the frame the measuring decoder gives (tapped), or the segment read a
// second time from its start with every frame decoded. The measuring decoder
// leaves out the frames no other frame needs, so its frame is the still's only
// when it left none out (tap_saw_every_frame). Either way decoding for the
// still stops right after its frame.
MeasureRide tapped_still(const std::filesystem::path& still);
MeasureRide second_read_still(const std::filesystem::path& segment, const std::filesystem::path& still);

// The session's measurer: measures each segment (the analyser's figures, the
// same with or without a still) and, while `stills` is wanted, writes the
// segment's still to "preview.jpg" beside it in the same run and hands its
// bytes to `stills`. It taps the measuring decoder until a segment shows that
// the stream has frames that decoder leaves out, and reads the segment a
// second time from then on. A segment without a picture is measured alone; a
// run that wrote no still is measured again alone, so the figures never
// depend on the still. Runs are attached to `jobs` (stopping the session
// kills them).
SegmentMeasurer preview_measurer(std::shared_ptr<PreviewStills> stills, std::shared_ptr<KillSwitch> jobs);

}  // namespace kv
