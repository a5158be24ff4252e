#include "engine/base/child_spawn.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "engine/base/os_error.h"
#include "engine/base/unique_fd.h"

extern char** environ;

namespace kv {

namespace {

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

ExitStatus decode_status(int raw) {
  ExitStatus s;
  if (WIFEXITED(raw)) {
    s.exited = true;
    s.code = WEXITSTATUS(raw);
  } else if (WIFSIGNALED(raw)) {
    s.signal = WTERMSIG(raw);
  }
  return s;
}

// The search path is looked up here, in the parent, so that the child only
// has to call execve (no allocation between fork and exec).
std::expected<std::string, int> find_program(const std::string& name) {
  if (name.empty()) return std::unexpected(ENOENT);
  if (name.find('/') != std::string::npos) return name;
  const char* env = std::getenv("PATH");
  std::string_view dirs = env ? env : "/bin:/usr/bin";
  int error = ENOENT;
  while (true) {
    const std::size_t colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    std::string candidate = dir.empty() ? std::string(".") : std::string(dir);
    candidate += '/';
    candidate += name;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
      error = EACCES;
    }
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return std::unexpected(error);
}

// Everything the child needs, prepared before fork.
struct SpawnJob {
  const char* path = nullptr;
  char* const* argv = nullptr;
  int fds[3] = {-1, -1, -1};  // what becomes the child's 0, 1, 2; -1 leaves it as it is
  const char* cwd = nullptr;
  bool detached = false;  // spawn_detached: own session, no parent-death signal, double fork
  int report = -1;        // write end of the pipe that carries an exec failure back
  pid_t parent = -1;
  // Filled in by the spawner thread.
  pid_t pid = -1;
  int fork_error = 0;
  bool done = false;
};

// Runs in the child between fork and exec: async-signal-safe calls only.
[[noreturn]] void exec_child(const SpawnJob& job) {
  int report = job.report;
  auto fail = [&report](int error) {
    while (::write(report, &error, sizeof error) < 0 && errno == EINTR) {
    }
    ::_exit(127);
  };
  if (job.detached) {
    // A session of its own, then a second fork whose parent ends at once:
    // the program is adopted by init, outlives us and leaves no zombie.
    if (::setsid() < 0) fail(errno);
    const pid_t grandchild = ::_Fork();
    if (grandchild < 0) fail(errno);
    if (grandchild > 0) ::_exit(0);
  } else {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have died before prctl took effect: then nobody would
    // ever kill us.
    if (::getppid() != job.parent) ::_exit(127);
  }

  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &dfl, nullptr);  // the parent ignores it; the tools expect the default

  // Move everything out of the way of 0..2 first, so that one source sitting
  // on another's target number cannot be overwritten.
  if (report < 3) report = ::fcntl(report, F_DUPFD_CLOEXEC, 3);
  int moved[3] = {-1, -1, -1};
  for (int i = 0; i < 3; ++i) {
    if (job.fds[i] < 0) continue;
    moved[i] = ::fcntl(job.fds[i], F_DUPFD_CLOEXEC, 3);
    if (moved[i] < 0) fail(errno);
  }
  for (int i = 0; i < 3; ++i) {
    if (moved[i] >= 0 && ::dup2(moved[i], i) < 0) fail(errno);
  }
  // Descriptors opened by libraries without close-on-exec must not leak either.
  ::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);

  if (job.cwd && ::chdir(job.cwd) != 0) fail(errno);
  ::execve(job.path, job.argv, environ);
  fail(errno);
  ::_exit(127);
}

// Every fork happens on this one thread. The parent-death signal is sent when
// the thread that forked the child ends, not when the process ends; a thread
// of ours that started a recorder and then finished would otherwise take the
// recorder with it. The spawner is created on first use, never joined and
// never destroyed, so it lives exactly as long as the process.
class Spawner {
 public:
  static Spawner& instance() {
    static Spawner* const spawner = new Spawner();
    return *spawner;
  }

  void submit(SpawnJob& job) {
    std::unique_lock lock(mutex_);
    queue_.push_back(&job);
    wake_.notify_all();
    done_.wait(lock, [&job] { return job.done; });
  }

 private:
  Spawner() {
    // A tool that goes away while we write to its pipe must give us EPIPE,
    // not end this process.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, nullptr);
    std::thread([this] { loop(); }).detach();
  }

  void loop() {
    while (true) {
      SpawnJob* job = nullptr;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return !queue_.empty(); });
        job = queue_.front();
        queue_.pop_front();
      }
      const pid_t pid = ::fork();
      if (pid == 0) exec_child(*job);
      {
        std::lock_guard lock(mutex_);
        if (pid < 0) {
          job->fork_error = errno;
        } else {
          // Also from this side, so that a kill() right after spawn reaches
          // the group even if the child has not run yet. (A detached child
          // makes a session instead, which a group leader may not.)
          if (!job->detached) ::setpgid(pid, pid);
          job->pid = pid;
        }
        job->done = true;
      }
      done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::deque<SpawnJob*> queue_;
};

}  // namespace

std::string ExitStatus::describe() const {
  return exited ? fmt::format("exit status: {}", code) : fmt::format("signal: {}", signal);
}

struct Child::State {
  std::mutex mutex;
  std::optional<ExitStatus> status;
};

Child::Child() = default;

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      in_(std::exchange(other.in_, -1)),
      out_(std::exchange(other.out_, -1)),
      err_(std::exchange(other.err_, -1)),
      state_(std::move(other.state_)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    Child old(std::move(*this));
    pid_ = std::exchange(other.pid_, -1);
    in_ = std::exchange(other.in_, -1);
    out_ = std::exchange(other.out_, -1);
    err_ = std::exchange(other.err_, -1);
    state_ = std::move(other.state_);
  }
  return *this;
}

Child::~Child() {
  close_pipes();
  if (running()) {
    kill();
    wait();
  }
}

void Child::close_pipes() {
  close_fd(in_);
  close_fd(out_);
  close_fd(err_);
}

int Child::take_stdin() { return std::exchange(in_, -1); }
int Child::take_stdout() { return std::exchange(out_, -1); }
int Child::take_stderr() { return std::exchange(err_, -1); }

bool Child::running() const {
  if (!state_) return false;
  std::lock_guard lock(state_->mutex);
  return !state_->status.has_value();
}

std::optional<ExitStatus> Child::try_wait() {
  if (!state_) return ExitStatus{};
  std::lock_guard lock(state_->mutex);
  if (state_->status) return state_->status;
  int raw = 0;
  pid_t r;
  do r = ::waitpid(pid_, &raw, WNOHANG);
  while (r < 0 && errno == EINTR);
  if (r == 0) return std::nullopt;
  // r < 0 means someone else reaped it; it has ended all the same.
  state_->status = r == pid_ ? decode_status(raw) : ExitStatus{};
  return state_->status;
}

ExitStatus Child::wait() {
  if (!state_) return ExitStatus{};
  {
    std::lock_guard lock(state_->mutex);
    if (state_->status) return *state_->status;
  }
  // Wait without reaping, so that the pid stays ours (and kill() from another
  // thread stays safe) until the reap below, which happens under the lock.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  std::lock_guard lock(state_->mutex);
  if (!state_->status) {
    int raw = 0;
    pid_t r;
    do r = ::waitpid(pid_, &raw, 0);
    while (r < 0 && errno == EINTR);
    state_->status = r == pid_ ? decode_status(raw) : ExitStatus{};
  }
  return *state_->status;
}

void Child::kill() {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  if (state_->status) return;
  if (::kill(-pid_, SIGKILL) != 0) ::kill(pid_, SIGKILL);
}

std::vector<std::string> make_argv(std::initializer_list<std::string_view> parts) {
  return {parts.begin(), parts.end()};
}

std::expected<Pipe, std::string> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(os_error_text(errno));
  return Pipe{fds[0], fds[1]};
}

std::expected<Child, std::string> Child::spawn(const std::vector<std::string>& argv, const SpawnOptions& options) {
  return start(argv, options, false);
}

std::expected<void, std::string> spawn_detached(const std::vector<std::string>& argv) {
  SpawnOptions options;
  options.in = options.out = options.err = Stdio::Null;
  auto started = Child::start(argv, options, true);
  if (!started) return std::unexpected(started.error());
  return {};
}

std::expected<Child, std::string> Child::start(const std::vector<std::string>& argv, const SpawnOptions& options,
                                               bool detached) {
  // A NUL byte would cut an argument (or the folder) short where exec reads
  // it: the child would get a different argument from the one asked for.
  const auto has_nul = [](const std::string& text) { return text.find('\0') != std::string::npos; };
  if (argv.empty() || std::ranges::any_of(argv, has_nul) || (options.cwd && has_nul(options.cwd->native())))
    return std::unexpected(os_error_text(EINVAL));
  Spawner& spawner = Spawner::instance();
  auto program = find_program(argv[0]);
  if (!program) return std::unexpected(os_error_text(program.error()));

  std::vector<char*> cargv;
  cargv.reserve(argv.size() + 1);
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  const std::string cwd = options.cwd ? options.cwd->string() : std::string();

  // Child ends are closed here once the child has them; parent ends go to the Child.
  UniqueFd child_end[3];
  UniqueFd parent_end[3];
  UniqueFd null_fd;
  const Stdio kinds[3] = {options.in, options.out, options.err};
  const int given[3] = {options.stdin_fd, options.stdout_fd, -1};
  SpawnJob job;
  for (int i = 0; i < 3; ++i) {
    if (given[i] >= 0) {
      job.fds[i] = given[i];
      continue;
    }
    switch (kinds[i]) {
      case Stdio::Inherit:
        break;
      case Stdio::Null:
        if (null_fd.get() < 0) {
          null_fd.reset(::open("/dev/null", O_RDWR | O_CLOEXEC));
          if (null_fd.get() < 0) return std::unexpected(os_error_text(errno));
        }
        job.fds[i] = null_fd.get();
        break;
      case Stdio::Pipe: {
        int p[2];
        if (::pipe2(p, O_CLOEXEC) != 0) return std::unexpected(os_error_text(errno));
        // stdin: the child reads, we write; stdout/stderr the other way round.
        child_end[i].reset(i == 0 ? p[0] : p[1]);
        parent_end[i].reset(i == 0 ? p[1] : p[0]);
        job.fds[i] = child_end[i].get();
        break;
      }
    }
  }
  int report_pipe[2];
  if (::pipe2(report_pipe, O_CLOEXEC) != 0) return std::unexpected(os_error_text(errno));
  UniqueFd report_read(report_pipe[0]);
  UniqueFd report_write(report_pipe[1]);

  job.path = program->c_str();
  job.argv = cargv.data();
  job.cwd = options.cwd ? cwd.c_str() : nullptr;
  job.report = report_write.get();
  job.parent = ::getpid();
  job.detached = detached;
  spawner.submit(job);
  if (job.pid < 0) return std::unexpected(os_error_text(job.fork_error));

  // The report pipe reaches end of file when the exec succeeds (close-on-exec);
  // an exec failure sends its error number instead.
  report_write.reset();
  for (auto& fd : child_end) fd.reset();
  null_fd.reset();
  int exec_error = 0;
  ssize_t n;
  do n = ::read(report_read.get(), &exec_error, sizeof exec_error);
  while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof exec_error)) {
    int raw;
    while (::waitpid(job.pid, &raw, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(os_error_text(exec_error));
  }

  Child child;
  if (detached) {
    // The child we forked has ended already (the program runs in its own
    // child); reap it. Nothing of the program stays ours.
    int raw;
    while (::waitpid(job.pid, &raw, 0) < 0 && errno == EINTR) {
    }
    return child;
  }
  child.pid_ = job.pid;
  child.state_ = std::make_unique<State>();
  child.in_ = parent_end[0].release();
  child.out_ = parent_end[1].release();
  child.err_ = parent_end[2].release();
  return child;
}

}  // namespace kv
