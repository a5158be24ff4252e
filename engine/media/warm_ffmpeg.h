#pragma once
// ffmpeg started ahead of its work. Starting ffmpeg costs most of a short job
// (loading its libraries takes longer than copying a clip's bytes), so a job
// whose command line is known in advance is given to an ffmpeg that was
// started earlier and waits for its input on standard input.
//
//   MediaRun   one ffmpeg for one job: handed its input once, then awaited;
//              the job's deadline runs from the hand-over, not while the
//              process waited for work.
//   WarmSlot   keeps one such ffmpeg started for one folder, hands it out
//              once and starts its replacement on a thread of its own.
//
// Outputs go to hidden temporary names in the destination folder; the caller
// renames them once they are whole.
#include <chrono>
#include <condition_variable>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <sys/types.h>

#include "engine/base/process.h"

namespace kv {

// The argv of one job that writes `output`.
using MediaCommand = std::function<std::vector<std::string>(const std::filesystem::path& output)>;

// A hidden name for a temporary output in the folder, unique in this process:
// ".kestravo-output-{pid}-{n}.{extension}" (engine/base/temp_name.h, so that
// what a process killed while it cut leaves behind is swept at the next
// start). Nothing is created. Any thread.
std::filesystem::path temporary_output(const std::filesystem::path& folder, std::string_view extension);

// What a job reads on its standard input: the text, then the files' bytes one
// after the other.
struct MediaInput {
  std::string text;
  std::vector<std::filesystem::path> files;
};

// How a run ended.
enum class RunEnd {
  Done,      // exit status 0
  Failed,    // ffmpeg refused the job itself (another exit status), or its input could not be read
  Died,      // ended by a signal
  TimedOut,  // killed at its deadline ("timed out")
};

struct RunOutcome {
  RunEnd end = RunEnd::Done;
  std::string error;  // "ffmpeg exited with exit status: 1", "ffmpeg exited with signal: 9", "timed out"
};

// One started ffmpeg and the file it writes. Its standard output and error
// are this process's own. One thread uses a MediaRun at a time.
struct MediaRun {
  Child child;
  std::filesystem::path output;
  bool warm = false;  // started ahead of its work by a WarmSlot
  std::chrono::steady_clock::time_point until = std::chrono::steady_clock::time_point::max();
  std::optional<RunOutcome> cut_short;  // set when hand_over had to kill the child
};

// Starts the command now (cold), its standard input a pipe. The error is the
// operating system's text.
std::expected<MediaRun, std::string> start_media_run(const MediaCommand& command, const std::filesystem::path& output);

// Starts the run's deadline, writes the input to its standard input and
// closes it. A child that stops reading early (it had what it needed, or it
// died) is no fault here: its exit decides. At the deadline, or when an
// input file cannot be read, the child is killed and await_run reports it.
void hand_over(MediaRun& run, const MediaInput& input, std::chrono::milliseconds deadline);

// Waits for the run's end, at most until its deadline (no limit before
// hand_over), after which its process group is killed and reaped.
RunOutcome await_run(MediaRun& run);

// Keeps one ffmpeg of one command started for one folder, waiting for its
// work. open() and close() come from one owner; take() and waiting_pid() from
// any thread at any time. Replacements are started on the slot's own thread.
class WarmSlot {
 public:
  WarmSlot(MediaCommand command, std::string extension);
  WarmSlot(const WarmSlot&) = delete;
  WarmSlot& operator=(const WarmSlot&) = delete;
  ~WarmSlot();  // close()

  // Starts keeping one ffmpeg waiting for `folder`.
  void open(const std::filesystem::path& folder);
  // Kills and reaps the waiting ffmpeg (and one being started) and joins the
  // slot's thread; keeps none until the next open().
  void close();

  // The waiting ffmpeg when it was started for `folder` and still waits
  // (neither ended nor stopped); nothing otherwise, or while closed. Unless
  // closed, a replacement for `folder` is then started in the background and
  // an unusable waiting ffmpeg is killed.
  std::optional<MediaRun> take(const std::filesystem::path& folder);

  // The process id of the ffmpeg waiting now, if any (tests, benchmarks).
  std::optional<pid_t> waiting_pid() const;

 private:
  bool needs_refill() const;  // with mutex_ held
  void refill_loop();

  const MediaCommand command_;
  const std::string extension_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool open_ = false;
  bool start_failed_ = false;  // no new attempt until the next take() or open()
  std::filesystem::path folder_;
  std::optional<MediaRun> waiting_;
  std::filesystem::path waiting_folder_;
  std::thread refiller_;
};

}  // namespace kv
