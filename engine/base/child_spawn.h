#pragma once
// Starting one child process (ffmpeg, ffprobe, yt-dlp, whisper-cli,
// xdg-open...) and owning it until it is reaped. Every child:
//   - gets an argv vector, never a shell;
//   - inherits no descriptor of ours except the ones named in SpawnOptions
//     (everything we open is close-on-exec);
//   - runs in a process group of its own, so kill() reaches its children too;
//   - gets SIGKILL when this process dies (parent-death signal);
//   - is always reaped: a Child that goes out of scope while running is killed
//     and waited for.
// Every fork happens on one long-lived spawner thread of the process, because
// the parent-death signal follows the thread that forked, not the process.
// All functions may be called from any thread. One Child may be killed from
// one thread while another waits for it; moving a Child is not thread-safe.
#include <expected>
#include <filesystem>
#include <initializer_list>
#include <memory>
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

}  // namespace kv
