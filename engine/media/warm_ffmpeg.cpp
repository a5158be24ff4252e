#include "engine/media/warm_ffmpeg.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <fstream>
#include <iterator>
#include <string_view>

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fmt/format.h>

#include "engine/base/temp_name.h"
#include "engine/base/os_error.h"
#include "engine/base/unique_fd.h"

namespace fs = std::filesystem;

namespace kv {
namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left before `until` for poll(), rounded up; -1 without a limit.
int poll_ms(Clock::time_point until) {
  if (until == Clock::time_point::max()) return -1;
  const auto left = until - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

enum class Written { All, Closed, TimedOut };

// Writes the bytes to a non-blocking pipe, waiting for room until `until`.
// A reader that has gone away (EPIPE) ends the writing early.
Written write_until(int fd, std::string_view bytes, Clock::time_point until) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return Written::Closed;
    const int timeout = poll_ms(until);
    if (timeout == 0) return Written::TimedOut;
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, timeout) < 0 && errno != EINTR) return Written::Closed;
  }
  return Written::All;
}

RunOutcome outcome_of(const ExitStatus& status) {
  if (status.success()) return {};
  return {status.exited ? RunEnd::Failed : RunEnd::Died, fmt::format("ffmpeg exited with {}", status.describe())};
}

// A process stopped by a signal (or a debugger) looks just like one waiting
// for its input; the state letter in /proc tells them apart.
bool stopped(pid_t pid) {
  std::ifstream stat(fmt::format("/proc/{}/stat", pid));
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto name_end = text.rfind(')');
  if (name_end == std::string::npos || name_end + 2 >= text.size()) return false;
  const char state = text[name_end + 2];
  return state == 'T' || state == 't';
}

bool still_waiting(MediaRun& run) { return !run.child.try_wait() && !stopped(run.child.pid()); }

// Kills and reaps a waiting process that will not be used. Killed before its
// standard input closes, it never reads the end of its input as empty work
// (and complains about it).
void discard(std::optional<MediaRun>& run) {
  if (!run) return;
  run->child.kill();
  run.reset();
}

}  // namespace

fs::path temporary_output(const fs::path& folder, std::string_view extension) {
  return temp_path_for_tool(folder, "output", fmt::format(".{}", extension));
}

std::expected<MediaRun, std::string> start_media_run(const MediaCommand& command, const fs::path& output) {
  SpawnOptions options;
  options.in = Stdio::Pipe;
  options.out = Stdio::Inherit;
  options.err = Stdio::Inherit;
  auto child = Child::spawn(command(output), options);
  if (!child) return std::unexpected(child.error());
  return MediaRun{std::move(*child), output, false, Clock::time_point::max(), std::nullopt};
}

void hand_over(MediaRun& run, const MediaInput& input, std::chrono::milliseconds deadline) {
  run.until = Clock::now() + deadline;
  UniqueFd in(run.child.take_stdin());
  if (!in) return;
  const int flags = ::fcntl(in.get(), F_GETFL);
  if (flags >= 0) ::fcntl(in.get(), F_SETFL, flags | O_NONBLOCK);
  const auto cut_short = [&run](RunEnd end, std::string error) {
    run.child.kill();
    run.cut_short = RunOutcome{end, std::move(error)};
  };

  Written written = write_until(in.get(), input.text, run.until);
  for (const fs::path& path : input.files) {
    if (written != Written::All) break;
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) return cut_short(RunEnd::Failed, os_error_text(errno));
    char buffer[65536];
    while (written == Written::All) {
      const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
      if (n == 0) break;
      if (n < 0) {
        if (errno == EINTR) continue;
        return cut_short(RunEnd::Failed, os_error_text(errno));
      }
      written = write_until(in.get(), std::string_view(buffer, static_cast<std::size_t>(n)), run.until);
    }
  }
  if (written == Written::TimedOut) cut_short(RunEnd::TimedOut, "timed out");
}

RunOutcome await_run(MediaRun& run) {
  if (run.cut_short) {
    run.child.wait();
    return *run.cut_short;
  }
  // A pidfd turns "has it ended" into something poll can wait for; without
  // one, look every few milliseconds.
  UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, run.child.pid(), 0)));
  while (true) {
    if (auto status = run.child.try_wait()) return outcome_of(*status);
    const int timeout = poll_ms(run.until);
    if (timeout == 0) {
      run.child.kill();
      run.child.wait();
      return {RunEnd::TimedOut, "timed out"};
    }
    if (pidfd) {
      pollfd p{pidfd.get(), POLLIN, 0};
      ::poll(&p, 1, timeout);
    } else {
      ::poll(nullptr, 0, timeout < 0 ? 10 : std::min(timeout, 10));
    }
  }
}

WarmSlot::WarmSlot(MediaCommand command, std::string extension)
    : command_(std::move(command)), extension_(std::move(extension)) {}

WarmSlot::~WarmSlot() { close(); }

void WarmSlot::open(const fs::path& folder) {
  {
    std::lock_guard lock(mutex_);
    folder_ = folder;
    start_failed_ = false;
    if (!open_) {
      try {
        refiller_ = std::thread([this] { refill_loop(); });
        open_ = true;
      } catch (...) {
        // No thread: the slot stays closed and every job runs cold.
      }
    }
  }
  wake_.notify_all();
}

void WarmSlot::close() {
  std::optional<MediaRun> waiting;
  std::thread refiller;
  {
    std::lock_guard lock(mutex_);
    open_ = false;
    waiting = std::move(waiting_);
    waiting_.reset();
    refiller = std::move(refiller_);
  }
  wake_.notify_all();
  if (refiller.joinable()) refiller.join();
  discard(waiting);
}

std::optional<MediaRun> WarmSlot::take(const fs::path& folder) {
  std::optional<MediaRun> taken;
  std::optional<MediaRun> unusable;
  {
    std::lock_guard lock(mutex_);
    if (!open_) return std::nullopt;
    folder_ = folder;
    start_failed_ = false;
    if (waiting_ && waiting_folder_ == folder) {
      if (still_waiting(*waiting_))
        taken = std::move(waiting_);
      else
        unusable = std::move(waiting_);
      waiting_.reset();
    }
  }
  wake_.notify_all();
  discard(unusable);
  return taken;
}

std::optional<pid_t> WarmSlot::waiting_pid() const {
  std::lock_guard lock(mutex_);
  if (!waiting_) return std::nullopt;
  return waiting_->child.pid();
}

bool WarmSlot::needs_refill() const { return open_ && !start_failed_ && (!waiting_ || waiting_folder_ != folder_); }

void WarmSlot::refill_loop() {
  std::unique_lock lock(mutex_);
  while (true) {
    wake_.wait(lock, [this] { return !open_ || needs_refill(); });
    if (!open_) return;
    const fs::path folder = folder_;
    std::optional<MediaRun> replaced = std::move(waiting_);
    waiting_.reset();
    lock.unlock();
    // Children are killed and reaped with no lock held.
    discard(replaced);
    std::optional<MediaRun> started;
    try {
      if (auto run = start_media_run(command_, temporary_output(folder, extension_))) started = std::move(*run);
    } catch (...) {
      // Out of memory or threads: treated like a failed start.
    }
    lock.lock();
    if (!started) {
      start_failed_ = true;
      continue;
    }
    if (!open_ || folder_ != folder || waiting_) {
      // Closed or sent to another folder meanwhile: this one is not wanted.
      lock.unlock();
      discard(started);
      lock.lock();
      continue;
    }
    started->warm = true;
    waiting_ = std::move(started);
    waiting_folder_ = folder;
  }
}

}  // namespace kv
