#pragma once
// The one way this program starts a child process (ffmpeg, ffprobe, yt-dlp,
// whisper-cli, xdg-open...). Every child:
//   - gets an argv vector, never a shell;
//   - inherits no descriptor of ours except the ones named in SpawnOptions
//     (everything we open is close-on-exec);
//   - runs in a process group of its own, so kill() reaches its children too;
//   - gets SIGKILL when this process dies (parent-death signal);
//   - is always reaped: a Child that goes out of scope while running is killed
//     and waited for.
// All functions may be called from any thread. One Child may be killed from
// one thread while another waits for it; moving a Child is not thread-safe.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace kv {

// How one standard stream of the child is connected.
enum class Stdio {
  Null,     // /dev/null
  Inherit,  // this process's own stream
  Pipe,     // a pipe whose other end the Child object holds
};

struct SpawnOptions {
  Stdio in = Stdio::Null;
  Stdio out = Stdio::Pipe;
  Stdio err = Stdio::Pipe;
  // When >= 0 the child's stdin/stdout is this descriptor instead (pipelines:
  // yt-dlp's stdout feeding ffmpeg's stdin). The caller keeps ownership and
  // should close its copy once the child is started; a descriptor made by
  // make_pipe() reaches no other child.
  int stdin_fd = -1;
  int stdout_fd = -1;
  std::optional<std::filesystem::path> cwd;
};

struct ExitStatus {
  bool exited = false;  // ended by exit(); otherwise by a signal
  int code = 0;         // exit code when exited
  int signal = 0;       // signal number otherwise
  bool success() const { return exited && code == 0; }
  // "exit status: 1" or "signal: 9"
  std::string describe() const;
};

class Child {
 public:
  // Starts argv[0] (looked up on PATH when it has no slash). The error is the
  // operating system's text ("No such file or directory").
  static std::expected<Child, std::string> spawn(const std::vector<std::string>& argv,
                                                 const SpawnOptions& options = {});

  Child(Child&&) noexcept;
  Child& operator=(Child&&) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();  // kill() and wait() when still running

  pid_t pid() const { return pid_; }

  // Parent ends of the pipes asked for with Stdio::Pipe, or -1. take_* hands
  // the descriptor over to the caller, who must close it.
  int stdin_fd() const { return in_; }
  int stdout_fd() const { return out_; }
  int stderr_fd() const { return err_; }
  int take_stdin();
  int take_stdout();
  int take_stderr();

  // Non-blocking: the status once the child has ended, else nothing.
  std::optional<ExitStatus> try_wait();
  // Blocks until the child has ended (reaps it).
  ExitStatus wait();
  // SIGKILL to the child's whole process group. Does not reap.
  void kill();
  // True until the child has been reaped.
  bool running() const;

 private:
  struct State;
  friend std::expected<void, std::string> spawn_detached(const std::vector<std::string>&);
  static std::expected<Child, std::string> start(const std::vector<std::string>& argv, const SpawnOptions& options,
                                                 bool detached);
  Child();
  void close_pipes();
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  std::unique_ptr<State> state_;  // the exit status, behind a lock
};

// Starts a program that is none of this process's business afterwards, the
// way a desktop launcher does (the assistant bridge starting the
// application): all three standard streams on the null device, a session of
// its own, no parent-death signal, never killed or waited for. A double fork
// hands it to init at once, so it leaves no zombie behind. The error is the
// operating system's text when it could not be started.
std::expected<void, std::string> spawn_detached(const std::vector<std::string>& argv);

// An argv vector from pieces of text: make_argv({tool, "-i", path.native()}).
std::vector<std::string> make_argv(std::initializer_list<std::string_view> parts);

// A close-on-exec pipe for joining two children (see SpawnOptions::stdin_fd).
struct Pipe {
  int read = -1;
  int write = -1;
};
std::expected<Pipe, std::string> make_pipe();

struct Output {
  ExitStatus status;
  std::string out;  // everything the child wrote on stdout (when piped)
  std::string err;  // likewise for stderr
};

namespace detail {
struct DeadlineEntry;
}

// --- Deadlines -------------------------------------------------------------
// No media job waits for ever: every kind of child has a deadline after which
// its whole group is killed and the job fails with the text "timed out". The
// values are generous (a healthy run takes a small part of them); they only
// catch a tool that hangs. Tests shorten them with ScopedChildDeadline.
enum class ChildKind {
  measure,  // the analyser's measuring run of one segment
  cut,      // a clip cut: stream copy of buffered segments
  still,    // a thumbnail or preview still
  probe,    // one ffprobe question about one file
  query,    // one yt-dlp question (version, play address, liveness)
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

struct RunOptions {
  SpawnOptions spawn;  // out/err default to Pipe and are drained while the child runs;
                       // a piped stdin is closed at once (the child reads end of input)
  // When set, the child is killed (whole group) and reaped once this much time
  // has passed on the monotonic clock; the result is then the error "timed out".
  std::optional<std::chrono::milliseconds> deadline;
  // When set, the child's progress (an output file's size, say) is read every
  // `check_every`; a child whose progress has not changed for `limit` is
  // killed (whole group) and reaped, and the result is the error "stalled".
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

// Runs a child to its end, draining stdout and stderr as it writes them so a
// chatty child never blocks on a full pipe.
std::expected<Output, std::string> run(const std::vector<std::string>& argv, const RunOptions& options = {});

}  // namespace kv
