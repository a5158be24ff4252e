/*
 * Decides which copy of a media tool to run and builds yt-dlp's commands. tools_dir settles the
 * tools folder once per process from the environment or the running executable; tool_path then
 * asks tool_path_in, which tries that folder, set-up's folder and last the bare name. The two
 * yt-dlp functions get their program from tool_path, so a change in the lookup order reaches them
 * too.
 */
#include "engine/media/tool_lookup.h"

#include <cstdlib>
#include <system_error>

#include <unistd.h>

#include "engine/base/files.h"
#include "engine/base/process.h"
#include "engine/base/text.h"
#include "engine/base/utf8.h"

namespace fs = std::filesystem;

namespace kv {

namespace {

std::optional<fs::path> executable_path() {
  std::error_code ec;
  // Only Linux-style /proc offers this link; elsewhere the read fails and the executable counts as
  // unknown.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return exe;
}

}  // namespace

std::optional<fs::path> tools_dir_from(const std::optional<std::string>& env_value,
                                       const std::optional<fs::path>& executable) {
  // An empty value still counts as set: the executable's folder is not tried, and an empty path
  // joined with "ffprobe" is just "ffprobe".
  if (env_value) return fs::path(*env_value);
  if (!executable || !executable->has_parent_path()) return std::nullopt;
  fs::path folder = executable->parent_path();
  if (!path_has_entry(folder / "ffmpeg")) return std::nullopt;
  return folder;
}

std::optional<fs::path> tools_dir() {
  // A static local is initialised once even when threads race, so later changes to the variable
  // have no effect.
  static const std::optional<fs::path> dir = [] {
    const char* value = std::getenv("KESTRAVO_TOOLS_DIR");
    return tools_dir_from(value ? std::optional<std::string>(value) : std::nullopt, executable_path());
  }();
  return dir;
}

std::optional<fs::path> find_on_search_path(std::string_view name, std::string_view search_path) {
  // The loop tests an entry before it looks for the end, so the last folder is searched too, and
  // "/a:" searches "/a" and then the current folder.
  while (true) {
    const std::size_t colon = search_path.find(':');
    std::string_view folder = search_path.substr(0, colon);
    if (folder.empty()) folder = ".";  // an empty entry names the current folder
    const fs::path candidate = fs::path(folder) / name;
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string_view::npos) return std::nullopt;
    search_path.remove_prefix(colon + 1);
  }
}

fs::path tool_path_in(const std::optional<fs::path>& tools, std::string_view name, const fs::path& setup_dir) {
  if (tools) {
    if (name == "yt-dlp") {
      for (const fs::path& candidate :
           {*tools / "ytdlp" / "yt-dlp_macos", *tools / ".." / "Resources" / "ytdlp" / "yt-dlp_macos"}) {
        if (path_has_entry(candidate)) return candidate;
      }
    }
    if (path_has_entry(*tools / name)) return *tools / name;
  }
  if (name == "yt-dlp") {
    const fs::path shipped = setup_dir / "ytdlp" / name;
    if (path_has_entry(shipped)) return shipped;
  }
  if (name == "whisper-cli") {
    const char* search_path = std::getenv("PATH");
    const fs::path built = setup_dir / name;
    // The search path is consulted only to see whether it has a copy; if so, the bare name is
    // returned and resolved at start.
    if (!find_on_search_path(name, search_path ? search_path : "") && path_has_entry(built)) return built;
  }
  return fs::path(name);
}

fs::path tool_path(std::string_view name) { return tool_path_in(tools_dir(), name); }

std::vector<std::string> ytdlp_base_command() {
  std::vector<std::string> argv = {tool_path("yt-dlp").string(), "--quiet", "--no-warnings", "--no-progress",
                                   "--no-playlist"};
  if (auto dir = tools_dir()) {
    argv.push_back("--ffmpeg-location");
    argv.push_back(dir->string());
  }
  return argv;
}

std::optional<std::string> ytdlp_read(std::string_view a, std::string_view b, std::string_view c, std::string_view link,
                                      std::chrono::milliseconds deadline) {
  RunOptions options;
  options.spawn.err = Stdio::Null;
  options.deadline = deadline;
  // The output is drained while the child runs, so a long answer cannot stall
  // it on a full pipe until the deadline.
  auto result =
      run(make_argv({tool_path("yt-dlp").native(), "--quiet", "--no-warnings", "--no-playlist", a, b, c, "--", link}),
          options);
  if (!result || !result->status.success()) return std::nullopt;
  if (!is_valid_utf8(result->out)) return std::nullopt;
  return first_line(result->out);
}

}  // namespace kv
