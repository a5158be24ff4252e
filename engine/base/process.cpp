#include "engine/base/process.h"

#include <algorithm>
#include <climits>
#include <system_error>
#include <thread>

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "engine/base/os_error.h"
#include "engine/base/unique_fd.h"

namespace kv {

RunOptions run_options(ChildKind kind, Stdio out, Stdio err) {
  RunOptions options;
  options.spawn.in = Stdio::Null;
  options.spawn.out = out;
  options.spawn.err = err;
  options.deadline = child_deadline(kind);
  return options;
}

RunOptions::StallWatch output_file_watch(const std::filesystem::path& file) {
  return {[file] {
            std::error_code ec;
            const auto size = std::filesystem::file_size(file, ec);
            return ec ? std::uint64_t{0} : static_cast<std::uint64_t>(size);
          },
          child_stall_limit()};
}

RunOptions::StallWatch piped_output_watch() { return {{}, child_stall_limit()}; }

std::string run_error_text(std::string_view tool, const std::string& error) {
  if (error == "timed out" || error == "stalled" || error == "stopped") return std::string(tool) + " " + error;
  return error;
}

std::expected<Output, std::string> run(const std::vector<std::string>& argv, const RunOptions& options) {
  auto child = Child::spawn(argv, options.spawn);
  if (!child) return std::unexpected(child.error());
  // Attached while it runs; detached before the Child goes away.
  struct Attachment {
    KillSwitch* kill_switch = nullptr;
    Child* child = nullptr;
    ~Attachment() {
      if (kill_switch) kill_switch->detach(*child);
    }
  } attachment;
  if (options.kill_switch) {
    if (!options.kill_switch->attach(*child)) {
      child->kill();
      child->wait();
      return std::unexpected("stopped");
    }
    attachment.kill_switch = options.kill_switch.get();
    attachment.child = &*child;
  }
  // A child that ended by SIGKILL after the switch was tripped was stopped by it.
  auto stopped = [&](const ExitStatus& status) {
    return options.kill_switch && !status.exited && status.signal == SIGKILL && options.kill_switch->tripped();
  };
  { UniqueFd in(child->take_stdin()); }  // nothing to send: the child sees end of input

  using Clock = std::chrono::steady_clock;
  const auto until = options.deadline ? Clock::now() + *options.deadline : Clock::time_point::max();
  Output result;
  // The stall watch: the last progress seen and when it last changed.
  const auto& stall = options.stall;
  auto progress = [&]() -> std::uint64_t {
    if (stall->progress) return stall->progress();
    return result.out.size() + result.err.size();
  };
  std::uint64_t last_progress = stall ? progress() : 0;
  auto last_change = Clock::now();
  auto next_check = stall ? last_change + stall->check_every : Clock::time_point::max();
  auto ms_until = [](Clock::time_point when) -> int {
    const auto left = when - Clock::now();
    if (left <= Clock::duration::zero()) return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
  };
  // Milliseconds left before the deadline (rounded up), -1 without one.
  auto left_ms = [&]() -> int { return options.deadline ? ms_until(until) : -1; };
  // How long one wait may last: until the deadline or the next stall check.
  auto wait_ms = [&]() -> int {
    const int left = left_ms();
    if (!stall) return left;
    const int check = ms_until(next_check);
    return left < 0 ? check : std::min(left, check);
  };
  // True when the child has made no progress for the stall limit.
  auto stalled = [&]() -> bool {
    if (!stall || Clock::now() < next_check) return false;
    const std::uint64_t now_progress = progress();
    const auto now = Clock::now();
    if (now_progress != last_progress) {
      last_progress = now_progress;
      last_change = now;
    }
    next_check = now + stall->check_every;
    return now - last_change >= stall->limit;
  };
  auto ended_by = [&](const char* text) -> std::expected<Output, std::string> {
    child->kill();
    child->wait();
    return std::unexpected(text);
  };
  auto timed_out = [&]() { return ended_by("timed out"); };

  UniqueFd out(child->take_stdout());
  UniqueFd err(child->take_stderr());
  struct Drain {
    UniqueFd& fd;
    std::string& sink;
  };
  Drain drains[2] = {{out, result.out}, {err, result.err}};
  char buffer[65536];
  while (out.get() >= 0 || err.get() >= 0) {
    pollfd pfds[2];
    Drain* which[2];
    nfds_t count = 0;
    for (auto& d : drains) {
      if (!d.fd.valid()) continue;
      pfds[count] = {d.fd.get(), POLLIN, 0};
      which[count++] = &d;
    }
    if (left_ms() == 0) return timed_out();
    if (stalled()) return ended_by("stalled");
    const int ready = ::poll(pfds, count, wait_ms());
    if (ready < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error_text(errno));  // ~Child kills and reaps
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (pfds[i].revents == 0) continue;
      const ssize_t n = ::read(pfds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        which[i]->sink.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        which[i]->fd.reset();
      }
    }
  }

  if (!options.deadline && !stall) {
    result.status = child->wait();
    if (stopped(result.status)) return std::unexpected("stopped");
    return result;
  }
  // The pipes are closed but the child may still run: wait for its end, but
  // not past the deadline. A pidfd turns "has it ended" into something poll
  // can wait for; without one, check every few milliseconds.
  UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, child->pid(), 0)));
  while (true) {
    if (auto status = child->try_wait()) {
      result.status = *status;
      if (stopped(result.status)) return std::unexpected("stopped");
      return result;
    }
    if (left_ms() == 0) return timed_out();
    if (stalled()) return ended_by("stalled");
    const int timeout = wait_ms();
    if (pidfd.get() >= 0) {
      pollfd p{pidfd.get(), POLLIN, 0};
      ::poll(&p, 1, timeout);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min(timeout, 10)));
    }
  }
}

}  // namespace kv
