/*
 * Puts scripted tools into a shared folder that an environment variable names, and follows the
 * processes and logs they leave. install_shared_tools_dir has to run first: it fills the folder
 * with links to real tools. A FakeTool then replaces one entry with a script for its lifetime and
 * puts the link back at the end. The script builders supply bodies for such tools, and
 * logged_calls, wait_for_pid and process_gone read what a script did. The folder's path is a
 * global without a lock.
 */
#include "support/fake_tools.h"

#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <fmt/format.h>

#include "engine/base/process.h"
#include "engine/media/tool_lookup.h"
#include "support/temp_home.h"

namespace fs = std::filesystem;

namespace kv::test {

namespace {

// The state letter from /proc/<pid>/stat, or nothing when there is no such process.
std::optional<char> process_state(pid_t pid) {
  // Plain reads: a process that ends between the open and the read makes the
  // read fail (ESRCH), which a file stream would throw.
  const int fd = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string stat;
  char buffer[512];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) stat.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  if (n < 0) return std::nullopt;
  // The command name stands in parentheses and may itself hold spaces or a ')', so the last one is
  // the mark. In "42 (a) b) S 1" the state is two places after it: S.
  const auto paren = stat.rfind(')');
  if (paren == std::string::npos || paren + 2 >= stat.size()) return std::nullopt;
  return stat[paren + 2];
}

}  // namespace

bool process_gone(pid_t pid, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (true) {
    const auto state = process_state(pid);
    // A zombie has ended and only waits for its parent to reap it, so it counts as gone.
    if (!state || *state == 'Z' || *state == 'X') return true;
    // Checked after the state, so even a limit of 0 gets one look at the process.
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::optional<pid_t> wait_for_pid(const fs::path& file, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (true) {
    const std::string text = read_file(file);
    // Without the line feed the writer may not be done, and the number could be cut short, such as
    // 12 for 1234.
    if (const auto feed = text.find('\n'); feed != std::string::npos)
      return static_cast<pid_t>(std::stol(text.substr(0, feed)));
    if (std::chrono::steady_clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::optional<std::string> read_to_end(int fd, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  std::string text;
  char buffer[65536];
  while (true) {
    // Worked out anew in each round, so output that trickles in cannot stretch the limit. On
    // time-out the text read so far is dropped.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    // A time-out or an interrupted poll goes back to the check of the time left.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // End of file: for a pipe, no process holds the writing end open any more.
    if (n == 0) return text;
    if (n > 0)
      text.append(buffer, static_cast<std::size_t>(n));
    else if (errno != EINTR && errno != EAGAIN)
      return std::nullopt;
  }
}

std::string shell_quote(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    // Inside single quotes the shell takes every character as it is except the quote, which has to
    // close the string, add an escaped quote and open it again: it's becomes 'it'\''s'.
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  return quoted + "'";
}

fs::path write_script(const fs::path& file, std::string_view body) {
  // Written through a close-on-exec descriptor: one inherited by a child that
  // another thread is starting would make running the script fail ("Text
  // file busy").
  fs::create_directories(file.parent_path());
  // O_EXCL below refuses an existing entry. When the entry is a link to a real tool, this removes
  // the link itself, so the script is not written into the tool.
  fs::remove(file);
  const std::string text = "#!/bin/sh\n" + std::string(body) + "\n";
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0755);
  if (fd < 0) throw std::runtime_error("cannot write " + file.string());
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  if (!ok) throw std::runtime_error("cannot write " + file.string());
  // The mode given to open is reduced by the umask, so the permissions are set once more in full.
  fs::permissions(file, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                            fs::perms::others_exec);
  return file;
}

namespace {

// Holds a value between install_shared_tools_dir and remove_shared_tools_dir.
std::optional<fs::path> shared_dir;

const char* const kLinkedTools[] = {"ffmpeg", "ffprobe", "yt-dlp"};

}  // namespace

std::optional<fs::path> real_tool(std::string_view name) {
  const char* env = std::getenv("PATH");
  std::string_view dirs = env ? env : "/bin:/usr/bin";
  while (true) {
    const std::size_t colon = dirs.find(':');
    // An empty part of PATH means the current folder, as in the shell.
    const fs::path dir(dirs.substr(0, colon).empty() ? std::string_view(".") : dirs.substr(0, colon));
    std::error_code ec;
    // If the shared folder is itself on PATH, it is passed over; otherwise a FakeTool could be
    // taken for the real tool, and its link would point at itself.
    const bool ours = shared_dir && fs::equivalent(dir, *shared_dir, ec);
    const fs::path candidate = dir / name;
    if (!ours && fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string_view::npos) return std::nullopt;
    dirs.remove_prefix(colon + 1);
  }
}

std::optional<fs::path> application_tool(std::string_view name) {
  const fs::path chosen = tool_path_in(std::nullopt, name);
  // A path with a folder part is used as it is; a bare name still has to be looked up on PATH.
  if (chosen.has_parent_path()) return chosen;
  return real_tool(name);
}

void install_shared_tools_dir() {
  if (shared_dir) return;
  // mkdtemp replaces the X's in place, so afterwards pattern holds the real path of the folder.
  std::string pattern = (fs::temp_directory_path() / "kv-tools-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  for (const char* name : kLinkedTools) {
    // A tool that is not found gets no link.
    if (auto real = application_tool(name)) fs::create_symlink(*real, fs::path(pattern) / name);
  }
  shared_dir = pattern;
  // Replaces a value already set. setenv must not run while other threads read the environment, so
  // this belongs before they start.
  setenv("KESTRAVO_TOOLS_DIR", pattern.c_str(), 1);
}

void remove_shared_tools_dir() {
  if (!shared_dir) return;
  std::error_code ec;
  // Removes the links, not the tools they point to.
  fs::remove_all(*shared_dir, ec);
  shared_dir.reset();
}

const fs::path& shared_tools_dir() {
  if (!shared_dir) throw std::logic_error("the shared tools folder is not installed");
  return *shared_dir;
}

// path_ is built from name_, not from the moved parameter, so name_ has to be declared first.
// Throws when the shared folder is not installed.
FakeTool::FakeTool(std::string name, std::string_view script_body)
    : name_(std::move(name)), path_(write_script(shared_tools_dir() / name_, script_body)) {}

FakeTool::~FakeTool() {
  std::error_code ec;
  fs::remove(path_, ec);
  for (const char* name : kLinkedTools) {
    // Only the linked tools get their link back; a fake with another name leaves no entry.
    if (name != name_) continue;
    if (auto real = application_tool(name)) fs::create_symlink(*real, path_, ec);
  }
}

std::string printing_script(std::string_view output, int exit_code) {
  // Passing the text as an argument to %s keeps its percent signs and backslashes as they are; no
  // line feed is added.
  return fmt::format("printf '%s' {}\nexit {}", shell_quote(output), exit_code);
}

std::string hanging_script(const fs::path& pid_file) {
  // exec turns the shell into sleep without a new process, so the pid written is that of the
  // sleeper. echo ends it with the line feed wait_for_pid looks for.
  return fmt::format("echo $$ > {}\nexec sleep 1000", shell_quote(pid_file.native()));
}

std::string streaming_script(const fs::path& file) { return "exec cat " + shell_quote(file.native()); }

std::string logging_script(const fs::path& log_file, const std::optional<fs::path>& then, int exit_code) {
  // One line per call, the arguments separated by the unit separator,
  // written at once, so that calls running at the same time never mix.
  std::string body = fmt::format(
      "line=\nif [ $# -gt 0 ]; then line=$(printf '%s\\037' \"$@\"); fi\nprintf '%s\\n' \"$line\" >> {0}\n",
      shell_quote(log_file.native()));
  // With a further tool, its exit status becomes the script's and exit_code is not used.
  if (then)
    body += "exec " + shell_quote(then->native()) + " \"$@\"";
  else
    body += fmt::format("exit {}", exit_code);
  return body;
}

std::vector<std::vector<std::string>> logged_calls(const fs::path& log_file) {
  std::vector<std::vector<std::string>> calls;
  std::istringstream in(read_file(log_file));
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> args;
    std::size_t start = 0;
    // The separator follows each argument, so "a\037\037" gives "a" and an empty argument, while
    // an empty line is a call without arguments.
    for (std::size_t sep; (sep = line.find('\037', start)) != std::string::npos; start = sep + 1)
      args.push_back(line.substr(start, sep - start));
    calls.push_back(std::move(args));
  }
  return calls;
}

std::expected<void, std::string> make_test_clip(const fs::path& file, const ClipSpec& options) {
  const auto ffmpeg = real_tool("ffmpeg");
  if (!ffmpeg) return std::unexpected("ffmpeg is not installed");
  std::vector<std::string> argv = {ffmpeg->string(),
                                   "-hide_banner",
                                   "-loglevel",
                                   "error",
                                   "-nostdin",
                                   "-y",
                                   "-f",
                                   "lavfi",
                                   "-i",
                                   fmt::format("testsrc=size={}x{}:rate={}:duration={}", options.width, options.height,
                                               options.rate, options.seconds)};
  if (options.audio) {
    // The tone may be given another length than the picture, for clips whose streams end at
    // different times.
    argv.insert(argv.end(), {"-f", "lavfi", "-i",
                             fmt::format("sine=frequency=440:sample_rate=48000:duration={}",
                                         options.audio_seconds.value_or(options.seconds))});
  }
  argv.insert(argv.end(), {"-c:v", options.video_codec, "-pix_fmt", options.pixel_format});
  // The extension is compared with its case: .mpg gets MP2 sound, .MPG gets AAC.
  if (options.audio) argv.insert(argv.end(), {"-c:a", file.extension() == ".mpg" ? "mp2" : "aac"});
  argv.push_back(file.string());
  auto result = kv::run(argv);
  if (!result) return std::unexpected(result.error());
  if (!result->status.success())
    return std::unexpected(fmt::format("ffmpeg {}: {}", result->status.describe(), result->err));
  return {};
}

}  // namespace kv::test
