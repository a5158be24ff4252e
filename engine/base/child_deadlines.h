#pragma once
// Ending children from outside: a deadline for every kind of child, a watch
// that arms one on a child that is already running, and a kill switch that
// stops a group of jobs at once. Each kills the child's whole group; one
// thread of the process watches every armed deadline.
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/base/child_spawn.h"

namespace kv {

namespace detail {
struct DeadlineEntry;
}

// No media job waits for ever: every kind of child has a deadline after which
// its whole group is killed and the job fails with the text "timed out". The
// values are generous (a healthy run takes a small part of them); they only
// catch a tool that hangs. Tests shorten them with ScopedChildDeadline.
enum class ChildKind {
  measure,     // the analyser's measuring run of one segment
  cut,         // a clip cut: stream copy of buffered segments
  still,       // a thumbnail or preview still
  probe,       // one ffprobe question about one file
  query,       // one yt-dlp question (version, play address, liveness)
  transcribe,  // whisper-cli on one minute of audio (transcription_deadline scales it)
};
std::chrono::milliseconds child_deadline(ChildKind kind);

// Sets one kind's deadline for the scope (tests); the old value comes back
// at its end. Not for use while another thread changes the same kind.
class ScopedChildDeadline {
 public:
  ScopedChildDeadline(ChildKind kind, std::chrono::milliseconds deadline);
  ~ScopedChildDeadline();
  ScopedChildDeadline(const ScopedChildDeadline&) = delete;
  ScopedChildDeadline& operator=(const ScopedChildDeadline&) = delete;

 private:
  ChildKind kind_;
  std::chrono::milliseconds old_;
};

// A render or a pass over a whole clip takes as long as the clip is long, so
// no fixed deadline fits it; its progress shows instead (an output file that
// grows, frames or lines on a pipe). A child that has shown none for this
// long is killed and its job fails with the text "stalled". Tests shorten it
// with ScopedStallLimit.
std::chrono::milliseconds child_stall_limit();

// Sets the stall limit for the scope (tests); the old value comes back at its
// end. Not for use while another thread changes it.
class ScopedStallLimit {
 public:
  explicit ScopedStallLimit(std::chrono::milliseconds limit);
  ~ScopedStallLimit();
  ScopedStallLimit(const ScopedStallLimit&) = delete;
  ScopedStallLimit& operator=(const ScopedStallLimit&) = delete;

 private:
  std::chrono::milliseconds old_;
};

// Arms a deadline on a child that is already running, counted from now: for
// a child that waits to be handed work (a warm process) the deadline starts
// when the work does. When it passes while the watch lives, the child's whole
// group gets SIGKILL (not reaped; the owner still waits for it). Destroying
// the watch disarms it; the child must outlive the watch.
class ChildDeadlineWatch {
 public:
  ChildDeadlineWatch(Child& child, std::chrono::milliseconds after);
  ~ChildDeadlineWatch();
  ChildDeadlineWatch(const ChildDeadlineWatch&) = delete;
  ChildDeadlineWatch& operator=(const ChildDeadlineWatch&) = delete;
  // True once the deadline passed and the child was killed for it.
  bool expired() const;

 private:
  std::shared_ptr<detail::DeadlineEntry> entry_;
};

// Kills a group of jobs at once: a capture session's running children (its
// measuring runs) when the session stops, instead of waiting for them. Once
// tripped it stays tripped: a child run under it afterwards is killed as soon
// as it starts. All members may be called from any thread.
class KillSwitch {
 public:
  void trip();
  bool tripped() const;

  // Used by run(): a child is attached while it runs. attach() answers false
  // (and attaches nothing) when the switch has already been tripped.
  bool attach(Child& child);
  void detach(Child& child);

 private:
  mutable std::mutex mutex_;
  bool tripped_ = false;
  std::vector<Child*> children_;
};

}  // namespace kv
