#pragma once
// Where the media tools (ffmpeg, ffprobe, yt-dlp, whisper-cli) are found, and
// yt-dlp's common command line. Any thread; ytdlp_read blocks until its child
// has ended, so never call it from the main thread.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

// The tools folder: KESTRAVO_TOOLS_DIR when set (even empty), else the
// executable's folder when it holds "ffmpeg", else none. Decided once.
std::optional<std::filesystem::path> tools_dir();
// The decision itself, from the variable's value (nothing when unset) and the
// running executable's path (nothing when unknown).
std::optional<std::filesystem::path> tools_dir_from(const std::optional<std::string>& env_value,
                                                    const std::optional<std::filesystem::path>& executable);

// Where set-up installs the tools Debian 12 lacks or has too old: the
// whisper-cli it builds, and a current yt-dlp (with what it needs) in the
// folder "ytdlp", whose launcher is "yt-dlp".
inline constexpr std::string_view kSetupToolsDir = "/usr/local/libexec/kestravo";

// The path to run for a tool: the tools folder's copy when present, else the
// bare name (found on PATH when started). Set-up's copies come in between:
// its yt-dlp before the search path (the system's own is too old for live
// sites), its whisper-cli only when the search path has none (a user's own
// build wins). Never fails.
std::filesystem::path tool_path(std::string_view name);
// The same lookup in a given tools folder, with set-up's copies in setup_dir.
std::filesystem::path tool_path_in(const std::optional<std::filesystem::path>& tools, std::string_view name,
                                   const std::filesystem::path& setup_dir = std::filesystem::path(kSetupToolsDir));

// The first executable regular file of that name in a PATH-style list of
// folders ("" entries name the current folder), or nothing.
std::optional<std::filesystem::path> find_on_search_path(std::string_view name, std::string_view search_path);

// yt-dlp with its common leading arguments; callers append their own.
std::vector<std::string> ytdlp_base_command();

// A short yt-dlp query: runs yt-dlp --quiet --no-warnings --no-playlist a b c
// -- link and gives the first line of its output, or nothing on any failure.
// A child still running at the deadline is killed and reaped.
std::optional<std::string> ytdlp_read(std::string_view a, std::string_view b, std::string_view c, std::string_view link,
                                      std::chrono::milliseconds deadline = std::chrono::seconds(30));

}  // namespace kv
