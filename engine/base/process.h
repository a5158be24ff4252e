#pragma once
// Runs a child to its end and collects what it wrote: the way most media jobs
// start a tool. stdout and stderr are drained while the child runs, so a
// chatty child never blocks on a full pipe, and a deadline, a stall watch or
// a kill switch ends it early. Starting and owning a child is in
// child_spawn.h, ending it from outside in child_deadlines.h; both come with
// this header. All functions may be called from any thread.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/child_deadlines.h"
#include "engine/base/child_spawn.h"

namespace kv {

struct Output {
  ExitStatus status;
  std::string out;  // everything the child wrote on stdout (when piped)
  std::string err;  // likewise for stderr
};

struct RunOptions {
  SpawnOptions spawn;  // out/err default to Pipe and are drained while the child runs;
                       // a piped stdin is closed at once (the child reads end of input)
  // When set, the child is killed (whole group) and reaped once this much time
  // has passed on the monotonic clock; the result is then the error "timed out".
  std::optional<std::chrono::milliseconds> deadline;
  // When set, the child's progress (an output file's size, say) is read every
  // `check_every`; a child whose progress has not changed for `limit` is
  // killed (whole group) and reaped, and the result is the error "stalled".
  // Without a progress function the progress is what the child has written
  // on its piped stdout and stderr so far.
  struct StallWatch {
    std::function<std::uint64_t()> progress;
    std::chrono::milliseconds limit;
    std::chrono::milliseconds check_every{1000};
  };
  std::optional<StallWatch> stall;
  // When set, tripping it kills the child (whole group); the result is then
  // the error "stopped".
  std::shared_ptr<KillSwitch> kill_switch;
};

// Options for a job of this kind: its deadline, the given standard streams.
RunOptions run_options(ChildKind kind, Stdio out = Stdio::Pipe, Stdio err = Stdio::Pipe);

// The stall watch of a render that writes a file as it goes: its progress is
// the file's size (0 while it does not exist), its limit child_stall_limit().
RunOptions::StallWatch output_file_watch(const std::filesystem::path& file);
// The stall watch of a child whose progress is what it writes on its pipes.
RunOptions::StallWatch piped_output_watch();

// A run's error as a job reports it: the helper's own words ("timed out",
// "stalled", "stopped") get the tool's name in front ("ffmpeg stalled"), so
// the text says which child it was; the system's text stays as it is.
std::string run_error_text(std::string_view tool, const std::string& error);

// Runs a child to its end, draining stdout and stderr as it writes them so a
// chatty child never blocks on a full pipe.
std::expected<Output, std::string> run(const std::vector<std::string>& argv, const RunOptions& options = {});

}  // namespace kv
