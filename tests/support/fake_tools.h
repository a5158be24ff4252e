#pragma once
// Helpers for tests that run child processes: stand-in tools written as small
// shell scripts, checks that a process is gone, and reading a pipe with a
// time limit so that a fault shows as a failure rather than a hung test.
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace kv::test {

// True once the process no longer runs (gone, or a zombie left to a parent
// that is not us), checked until the time limit.
bool process_gone(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(5));

// The process id on the first complete line of the file (a stand-in wrote it
// with "echo $$"), once there is one; nothing when the time limit passes first.
std::optional<pid_t> wait_for_pid(const std::filesystem::path& file,
                                  std::chrono::milliseconds limit = std::chrono::seconds(20));

// Reads the descriptor to end of file; nothing when the time limit passes first.
std::optional<std::string> read_to_end(int fd, std::chrono::milliseconds limit = std::chrono::seconds(20));

// The text quoted for /bin/sh: 'it'\''s'.
std::string shell_quote(std::string_view text);

// Writes an executable "#!/bin/sh" script with this body and gives its path.
// Whatever was at the path before (a link to a real tool, say) is removed
// first, never written through.
std::filesystem::path write_script(const std::filesystem::path& file, std::string_view body);

// The real tool on the search path (never the shared tools folder's entry),
// or nothing when it is not installed.
std::optional<std::filesystem::path> real_tool(std::string_view name);

// The tool the application runs where it has no tools folder: set-up's
// yt-dlp where set-up installed one, else the search path's; nothing when
// there is none.
std::optional<std::filesystem::path> application_tool(std::string_view name);

// --- The tools folder of an integration test process ----------------------
// tools_dir() is decided once per process, so all integration tests of one
// process share one tools folder: made, and named in KESTRAVO_TOOLS_DIR,
// before the first test runs (tests/integration/tools_environment.cpp), with
// links to the real ffmpeg, ffprobe and yt-dlp (application_tool). A test puts a stand-in in
// place of one of them for its own scope with FakeTool; nothing depends on
// the order in which tests run.
void install_shared_tools_dir();
void remove_shared_tools_dir();
const std::filesystem::path& shared_tools_dir();

class FakeTool {
 public:
  // Replaces `name` in the shared tools folder by a script with this body.
  FakeTool(std::string name, std::string_view script_body);
  ~FakeTool();  // puts the real tool's link back (or leaves nothing)
  FakeTool(const FakeTool&) = delete;
  FakeTool& operator=(const FakeTool&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::string name_;
  std::filesystem::path path_;
};

// Script bodies for stand-ins.
// Prints exactly these bytes on stdout, then exits with this status.
std::string printing_script(std::string_view output, int exit_code = 0);
// Writes its process id to pid_file, then sleeps for ever.
std::string hanging_script(const std::filesystem::path& pid_file);
// Streams the file to stdout.
std::string streaming_script(const std::filesystem::path& file);
// Appends its arguments to log_file, then runs `then` with the same arguments
// (or, with nothing, exits with exit_code).
std::string logging_script(const std::filesystem::path& log_file, const std::optional<std::filesystem::path>& then,
                           int exit_code = 0);
// The calls a logging script recorded, each as its argument list.
std::vector<std::vector<std::string>> logged_calls(const std::filesystem::path& log_file);

// --- Media made at test time by the real ffmpeg ---------------------------
struct ClipSpec {
  double seconds = 2;
  int width = 320;
  int height = 240;
  int rate = 25;
  bool audio = true;
  std::optional<double> audio_seconds = std::nullopt;  // sound of another length than the picture
  std::string video_codec = "libx264";                 // "mpeg2video" makes MPEG-2 video, "png" a still
  std::string pixel_format = "yuv420p";
};
// The test pattern (testsrc) with a 440 Hz tone, in the container the file
// name's extension asks for.
std::expected<void, std::string> make_test_clip(const std::filesystem::path& file, const ClipSpec& options = {});

}  // namespace kv::test
