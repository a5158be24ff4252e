#include "engine/base/process.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "support/capture_media.h"
#include "support/fake_tools.h"
#include "support/temp_home.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace kv {
namespace {

std::vector<std::string> sh(const std::string& script) { return {"/bin/sh", "-c", script}; }

SpawnOptions piped_stdin() {
  SpawnOptions options;
  options.in = Stdio::Pipe;
  return options;
}

RunOptions with_deadline(std::chrono::milliseconds deadline) {
  RunOptions options;
  options.deadline = deadline;
  return options;
}

// A `cat` that echoes what it is given, for still_answers().
std::expected<Child, std::string> echoing_child() { return Child::spawn({"cat"}, piped_stdin()); }

// Whether the echoing child still runs and answers: it echoes a line and ends
// at the end of its input. A child sent SIGKILL before this call cannot
// answer, even while it has not died yet.
bool still_answers(Child& cat) {
  const int in = cat.take_stdin();
  const bool written = ::write(in, "still here\n", 11) == 11;
  ::close(in);
  return written && test::read_to_end(cat.stdout_fd()) == "still here\n" && cat.wait().success();
}

// Whether the thread of this process with this id has ended for good (its
// exit, and any signal its children get for it, is complete).
bool thread_gone(pid_t tid) { return !fs::exists("/proc/self/task/" + std::to_string(tid)); }

pid_t read_pid(const fs::path& file) {
  for (int i = 0; i < 500; ++i) {
    std::string text = test::read_file(file);
    if (!text.empty() && text.back() == '\n') return static_cast<pid_t>(std::stol(text));
    std::this_thread::sleep_for(10ms);
  }
  return -1;
}

// One field ("SigIgn", "SigBlk"...) of /proc/<pid>/status.
std::string status_field(pid_t pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(name + ":", 0) == 0) {
      std::string value = line.substr(name.size() + 1);
      value.erase(0, value.find_first_not_of(" \t"));
      return value;
    }
  }
  return "";
}

std::set<std::string> open_descriptors(pid_t pid) {
  std::set<std::string> fds;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
    fds.insert(entry.path().filename().string());
  return fds;
}

TEST(Run, CollectsBothStreamsAndTheExitStatus) {
  struct Case {
    std::string script;
    std::string out, err, status;
  };
  const Case cases[] = {
      {"printf 'one\\ntwo'; printf oops >&2; exit 3", "one\ntwo", "oops", "exit status: 3"},
      {"printf partial; kill -9 $$", "partial", "", "signal: 9"},
      {"true", "", "", "exit status: 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    auto result = run(sh(c.script));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->out, c.out);
    EXPECT_EQ(result->err, c.err);
    EXPECT_EQ(result->status.describe(), c.status);
    EXPECT_EQ(result->status.success(), c.status == "exit status: 0");
  }
}

TEST(Spawn, ReportsWhyAChildCouldNotStart) {
  test::TempDir dir;
  test::write_file(dir.path() / "plain.txt", "not a program");
  struct Case {
    std::vector<std::string> argv;
    SpawnOptions options;
    std::string error;
  };
  SpawnOptions in_missing_folder;
  in_missing_folder.cwd = dir.path() / "missing";
  SpawnOptions folder_with_nul;
  folder_with_nul.cwd = fs::path(std::string("/tmp\0/x", 7));
  const Case cases[] = {
      {{"kv-no-such-program-anywhere"}, {}, "No such file or directory"},
      {{(dir.path() / "missing").string()}, {}, "No such file or directory"},
      {{(dir.path() / "plain.txt").string()}, {}, "Permission denied"},
      {{"/bin/true"}, in_missing_folder, "No such file or directory"},
      // exec would see only the part before the NUL byte
      {{"/bin/touch", (dir.path() / "made").string() + std::string("\0.mp4", 5)}, {}, "Invalid argument"},
      {{std::string("/bin/true\0x", 11)}, {}, "Invalid argument"},
      {{"/bin/true"}, folder_with_nul, "Invalid argument"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argv[0]);
    auto child = Child::spawn(c.argv, c.options);
    ASSERT_FALSE(child);
    EXPECT_EQ(child.error(), c.error);
    RunOptions options;
    options.spawn = c.options;
    auto ran = run(c.argv, options);
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error(), c.error);
  }
  EXPECT_FALSE(fs::exists(dir.path() / "made"));
}

TEST(Spawn, FindsProgramsOnTheSearchPathAndRunsInTheGivenFolder) {
  test::TempDir dir;
  test::write_script(dir.path() / "bin" / "kv-where", "pwd");
  const std::string path = (dir.path() / "bin").string() + ":" + std::getenv("PATH");
  test::ScopedEnv env("PATH", path);
  RunOptions options;
  options.spawn.cwd = dir.path();
  auto result = run({"kv-where"}, options);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->out, fs::canonical(dir.path()).string() + "\n");
}

TEST(Run, ChattyChildOnBothStreamsDoesNotDeadlock) {
  // Several pipe buffers' worth on stderr before anything on stdout, then the
  // other way round: a reader that drains one stream at a time blocks forever.
  auto result = run(sh("head -c 3000000 /dev/zero >&2; head -c 4000000 /dev/zero; head -c 1000000 /dev/zero >&2"),
                    with_deadline(60s));
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result->status.success());
  EXPECT_EQ(result->out.size(), 4000000u);
  EXPECT_EQ(result->err.size(), 4000000u);
}

TEST(Run, DeadlineKillsTheWholeGroupAndReapsIt) {
  // The second script closes its pipes at once: the deadline must also hold
  // while waiting for the exit, not only while reading.
  const std::string scripts[] = {
      "sleep 1000 & echo $! > \"$0.grand\"; echo $$ > \"$0.pid\"; wait",
      "exec >/dev/null 2>&1; sleep 1000 & echo $! > \"$0.grand\"; echo $$ > \"$0.pid\"; wait",
  };
  for (const auto& script : scripts) {
    SCOPED_TRACE(script);
    test::TempDir dir;
    const fs::path base = dir.path() / "child";
    auto result = run({"/bin/sh", "-c", script, base.string()}, with_deadline(300ms));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "timed out");
    const pid_t pid = read_pid(base.string() + ".pid");
    const pid_t grand = read_pid(base.string() + ".grand");
    ASSERT_GT(pid, 0);
    ASSERT_GT(grand, 0);
    EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid))) << "the child was not reaped";
    EXPECT_TRUE(test::process_gone(grand));
  }
}

TEST(Run, DeadlineLeavesAQuickChildAlone) {
  auto result = run(sh("echo done"), with_deadline(30s));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->out, "done\n");
  EXPECT_TRUE(result->status.success());
}

TEST(Run, StallWatchKillsAChildThatStopsMakingProgressOnly) {
  // The progress is a file's size, or what the child writes on its pipes. It
  // grows for a while, then stops: the child is killed once it has not grown
  // for the limit, with both pipes open and with both closed. A child that
  // keeps it growing for longer than the limit is left alone.
  struct Case {
    std::string script;
    bool pipes;  // the progress is what it writes, not the file
    bool stalls;
  };
  const Case cases[] = {
      {"echo $$ > \"$0.pid\"; for i in 1 2 3; do echo x >> \"$0\"; sleep 0.1; done; sleep 1000", false, true},
      {"exec >/dev/null 2>&1; echo $$ > \"$0.pid\"; echo x >> \"$0\"; sleep 1000", false, true},
      {"echo $$ > \"$0.pid\"; for i in 1 2 3 4 5 6 7 8; do echo x >> \"$0\"; sleep 0.1; done; echo done", false, false},
      {"echo $$ > \"$0.pid\"; for i in 1 2 3; do echo x; sleep 0.1; done; sleep 1000", true, true},
      {"echo $$ > \"$0.pid\"; for i in 1 2 3; do echo x >&2; sleep 0.1; done; exec sleep 1000 >&- 2>&-", true, true},
      {"echo $$ > \"$0.pid\"; for i in $(seq 25); do echo x >&2; sleep 0.1; done; echo done", true, false},
  };
  const auto usual_limit = child_stall_limit();
  EXPECT_GE(usual_limit, 30s);  // a healthy render shows progress far more often
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    test::TempDir dir;
    const fs::path file = dir.path() / "growing";
    ScopedStallLimit limit(2s);
    RunOptions options;
    options.stall = c.pipes ? piped_output_watch() : output_file_watch(file);
    options.stall->check_every = 20ms;
    auto result = run({"/bin/sh", "-c", c.script, file.string()}, options);
    const pid_t pid = read_pid(file.string() + ".pid");
    ASSERT_GT(pid, 0);
    if (c.stalls) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), "stalled");
      EXPECT_EQ(run_error_text("ffmpeg", result.error()), "ffmpeg stalled");
      EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid))) << "the child was not reaped";
    } else {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(result->out, "done\n");
    }
  }
  EXPECT_EQ(child_stall_limit(), usual_limit) << "the scope gave the old limit back";
  EXPECT_EQ(run_error_text("ffmpeg", "No such file or directory"), "No such file or directory");
}

TEST(Run, EachKindOfJobHasADeadlineThatKillsAHangingTool) {
  for (ChildKind kind : {ChildKind::measure, ChildKind::cut, ChildKind::still, ChildKind::probe, ChildKind::query,
                         ChildKind::transcribe}) {
    SCOPED_TRACE(static_cast<int>(kind));
    EXPECT_GE(child_deadline(kind), 30s);  // a healthy run takes a small part of it
    test::TempDir dir;
    const fs::path base = dir.path() / "child";
    std::optional<ScopedChildDeadline> shorter(std::in_place, kind, 200ms);
    auto result = run({"/bin/sh", "-c", "sleep 1000 & echo $! > \"$0.grand\"; wait", base.string()}, run_options(kind));
    shorter.reset();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "timed out");
    const pid_t grand = read_pid(base.string() + ".grand");
    ASSERT_GT(grand, 0);
    EXPECT_TRUE(test::process_gone(grand));
    EXPECT_GE(child_deadline(kind), 30s) << "the scope gave the old deadline back";
  }
}

TEST(KillSwitch, TrippingStopsTheRunningJobsAndEveryLaterOne) {
  test::TempDir dir;
  auto kill_switch = std::make_shared<KillSwitch>();
  RunOptions options;
  options.kill_switch = kill_switch;
  std::vector<std::expected<Output, std::string>> results(3, std::unexpected("not run"));
  std::vector<std::thread> jobs;
  for (int i = 0; i < 3; ++i) {
    const fs::path base = dir.path() / std::to_string(i);
    jobs.emplace_back([&, i, base] {
      results[i] = run({"/bin/sh", "-c", "sleep 1000 & echo $! > \"$0.grand\"; wait", base.string()}, options);
    });
  }
  std::vector<pid_t> grands;
  for (int i = 0; i < 3; ++i) grands.push_back(read_pid(dir.path() / (std::to_string(i) + ".grand")));
  kill_switch->trip();
  for (auto& job : jobs) job.join();
  for (int i = 0; i < 3; ++i) {
    ASSERT_FALSE(results[i]);
    EXPECT_EQ(results[i].error(), "stopped");
    ASSERT_GT(grands[i], 0);
    EXPECT_TRUE(test::process_gone(grands[i]));
  }

  // Once tripped, a job is stopped as soon as it starts; a job without the
  // switch is not touched.
  const fs::path late = dir.path() / "late";
  auto refused = run({"/bin/sh", "-c", "echo $$ > \"$0.pid\"; exec sleep 1000", late.string()}, options);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "stopped");
  EXPECT_TRUE(test::no_children_left());
  auto other = run(sh("echo fine"));
  ASSERT_TRUE(other);
  EXPECT_EQ(other->out, "fine\n");
}

TEST(ChildDeadlineWatch, KillsAChildThatOutlivesItsWorkAndOnlyThen) {
  // A warm child waits for work; its deadline counts from the moment it gets some.
  auto slow = Child::spawn(sh("read line; sleep 1000"), piped_stdin());
  ASSERT_TRUE(slow) << slow.error();
  {
    ChildDeadlineWatch watch(*slow, 200ms);
    ASSERT_EQ(::write(slow->stdin_fd(), "go\n", 3), 3);
    EXPECT_EQ(slow->wait().describe(), "signal: 9");
    EXPECT_TRUE(watch.expired());
  }

  auto quick = Child::spawn(sh("read line; echo done"), piped_stdin());
  ASSERT_TRUE(quick) << quick.error();
  {
    ChildDeadlineWatch watch(*quick, 200ms);
    ASSERT_EQ(::write(quick->stdin_fd(), "go\n", 3), 3);
    EXPECT_TRUE(quick->wait().success());
    EXPECT_FALSE(watch.expired());
  }
  // A watch that has gone never fires, even on a child that still runs. One
  // thread fires every watch in the order of their times: once a watch armed
  // later has fired, the time of the one gone has passed too.
  auto kept = echoing_child();
  ASSERT_TRUE(kept) << kept.error();
  { ChildDeadlineWatch watch(*kept, 100ms); }
  auto later = Child::spawn({"sleep", "1000"});
  ASSERT_TRUE(later) << later.error();
  ChildDeadlineWatch fires(*later, 100ms);
  EXPECT_EQ(later->wait().describe(), "signal: 9");
  EXPECT_TRUE(still_answers(*kept));
}

TEST(Child, KillReachesGrandchildrenAndWakesAWaitingThread) {
  auto child = Child::spawn(sh("sleep 1000 & echo $!; wait"));
  ASSERT_TRUE(child) << child.error();
  std::string line;
  char c;
  while (::read(child->stdout_fd(), &c, 1) == 1 && c != '\n') line += c;
  const pid_t grand = static_cast<pid_t>(std::stol(line));

  std::optional<ExitStatus> seen;
  std::atomic<pid_t> waiter_id{0};
  std::thread waiter([&] {
    waiter_id = ::gettid();
    seen = child->wait();
  });
  // Killed only once the other thread is blocked waiting for the child.
  const auto waiting = [&] {
    const pid_t tid = waiter_id.load();
    return tid != 0 &&
           test::read_file("/proc/self/task/" + std::to_string(tid) + "/syscall").starts_with(fmt::format("{} ", SYS_waitid));
  };
  EXPECT_TRUE(test::wait_until(waiting, 20s));
  EXPECT_TRUE(child->running());
  child->kill();
  waiter.join();
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->describe(), "signal: 9");
  EXPECT_FALSE(child->running());
  EXPECT_EQ(child->try_wait()->describe(), "signal: 9");
  EXPECT_TRUE(test::process_gone(grand));
}

TEST(Child, GoingOutOfScopeOrBeingReplacedLeavesNoProcess) {
  pid_t first = -1, second = -1;
  {
    auto a = Child::spawn({"sleep", "1000"});
    auto b = Child::spawn({"sleep", "1000"});
    ASSERT_TRUE(a && b);
    first = a->pid();
    second = b->pid();
    *a = std::move(*b);  // the first child is killed and reaped here
    EXPECT_FALSE(fs::exists("/proc/" + std::to_string(first)));
    EXPECT_EQ(a->pid(), second);
    EXPECT_FALSE(b->running());
  }
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(second)));
}

TEST(Child, StartsCleanInItsOwnGroupWithNothingOfOursOpen) {
  // A descriptor opened without close-on-exec (as a library might) and the
  // pipes of another running child must not reach a new child.
  const int stray = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(stray, 0);
  auto other = Child::spawn({"sleep", "1000"}, piped_stdin());
  ASSERT_TRUE(other) << other.error();

  auto child = Child::spawn({"sleep", "1000"});
  ASSERT_TRUE(child) << child.error();
  // Right after exec the dynamic loader briefly holds descriptors of its own
  // (libraries, locale files): wait for it to settle. A descriptor of ours
  // would stay for good.
  const std::set<std::string> standard{"0", "1", "2"};
  std::set<std::string> seen = open_descriptors(child->pid());
  for (int i = 0; i < 500 && seen != standard; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    seen = open_descriptors(child->pid());
  }
  EXPECT_EQ(seen, standard);
  EXPECT_EQ(::getpgid(child->pid()), child->pid());
  // SIGPIPE is ignored here but must have its default action in the child,
  // and no signal may be blocked.
  const unsigned long ignored = std::stoul(status_field(child->pid(), "SigIgn"), nullptr, 16);
  EXPECT_EQ(ignored & (1ul << (SIGPIPE - 1)), 0ul);
  EXPECT_EQ(std::stoul(status_field(child->pid(), "SigBlk"), nullptr, 16), 0ul);
  ::close(stray);
}

TEST(Child, OutlivesTheThreadThatStartedIt) {
  // The parent-death signal follows the thread that forked: a child started
  // from a short-lived thread must not die with that thread.
  std::optional<Child> child;
  pid_t starter = 0;
  std::thread([&] {
    starter = ::gettid();
    auto started = echoing_child();
    if (started) child.emplace(std::move(*started));
  }).join();
  ASSERT_TRUE(child);
  ASSERT_TRUE(test::wait_until([&] { return thread_gone(starter); }, 20s));
  EXPECT_TRUE(still_answers(*child));
}

TEST(Child, PipelineHandsTheWriteEndOnlyToTheProducer) {
  // The consumer only sees end of input when no other process holds the
  // write end: a leaked copy (in the consumer itself, or here) hangs it.
  auto pipe = make_pipe();
  ASSERT_TRUE(pipe) << pipe.error();
  SpawnOptions reading, writing;
  reading.stdin_fd = pipe->read;
  writing.stdout_fd = pipe->write;
  auto consumer = Child::spawn({"cat"}, reading);
  auto producer = Child::spawn(sh("printf 'from the producer'"), writing);
  ::close(pipe->read);
  ::close(pipe->write);
  ASSERT_TRUE(consumer && producer);
  EXPECT_EQ(test::read_to_end(consumer->stdout_fd()), "from the producer");
  EXPECT_TRUE(producer->wait().success());
  EXPECT_TRUE(consumer->wait().success());
}

TEST(Child, StdinPipeFeedsTheChild) {
  auto child = Child::spawn({"cat"}, piped_stdin());
  ASSERT_TRUE(child) << child.error();
  const std::string text = "line one\nline two\n";
  ASSERT_EQ(::write(child->stdin_fd(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(child->take_stdin());
  EXPECT_EQ(test::read_to_end(child->stdout_fd()), text);
  EXPECT_TRUE(child->wait().success());
}

TEST(Child, WritingToAChildThatStoppedReadingFailsInsteadOfEndingUs) {
  auto child = Child::spawn({"true"}, piped_stdin());
  ASSERT_TRUE(child) << child.error();
  child->wait();
  const std::string text(1 << 16, 'x');
  errno = 0;
  EXPECT_LT(::write(child->stdin_fd(), text.data(), text.size()), 0);
  EXPECT_EQ(errno, EPIPE);
}

// The fields of /proc/<pid>/stat after the command name: state, ppid, pgrp, session.
struct ProcStat {
  char state = '?';
  pid_t ppid = -1, pgrp = -1, session = -1;
};
ProcStat proc_stat(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ProcStat st;
  const auto close = text.rfind(')');
  if (close == std::string::npos) return st;
  std::istringstream rest(text.substr(close + 2));
  rest >> st.state >> st.ppid >> st.pgrp >> st.session;
  return st;
}

TEST(SpawnDetached, StartsAProgramThatIsNoLongerOursAndLeavesNoZombie) {
  test::TempDir dir;
  const fs::path pid_file = dir.path() / "pid";
  ASSERT_TRUE(spawn_detached(sh("echo $$ > '" + pid_file.string() + "'; exec sleep 1000")));
  const pid_t pid = read_pid(pid_file);
  ASSERT_GT(pid, 0);
  const ProcStat st = proc_stat(pid);
  EXPECT_NE(st.state, 'Z');
  EXPECT_NE(st.ppid, ::getpid());  // adopted: nobody here waits for it
  EXPECT_NE(st.session, ::getsid(0));
  EXPECT_NE(st.pgrp, ::getpgrp());
  for (const char* fd : {"0", "1", "2"})
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + fd), "/dev/null") << fd;
  // The first fork's child has been reaped: no zombie of ours anywhere.
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const ProcStat other = proc_stat(static_cast<pid_t>(std::stol(name)));
    EXPECT_FALSE(other.ppid == ::getpid() && other.state == 'Z') << name;
  }
  ::kill(pid, SIGKILL);
}

TEST(SpawnDetached, ReportsAProgramThatCouldNotStart) {
  auto started = spawn_detached({"kv-no-such-program-anywhere"});
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "No such file or directory");
  // Refused by exec itself, in the program's own process, after both forks.
  test::TempDir dir;
  const fs::path garbage = dir.path() / "garbage";
  test::write_file(garbage, std::string("\x01\x02\x03\x04", 4));
  fs::permissions(garbage, fs::perms::owner_all);
  started = spawn_detached({garbage.string()});
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "Exec format error");
}

}  // namespace
}  // namespace kv
