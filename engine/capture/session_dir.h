#pragma once
// The per-session folder "kestravo-{pid}-{n}" in the system's temporary folder.
// n is a process-wide counter that starts at 0 and advances once per call.
// The folder is made with mode 0700 and refused when anything already exists
// at its path, so a folder or symbolic link planted there in advance is never
// written through.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace kv {

std::expected<std::filesystem::path, std::string> make_session_dir();

// The process id in a session folder's name "kestravo-{pid}-{n}", exactly
// that form; nothing for any other name.
std::optional<pid_t> session_dir_owner(std::string_view name);

// The run folder "run{n}" inside a session folder, made the same way.
std::expected<std::filesystem::path, std::string> make_run_dir(const std::filesystem::path& session_dir,
                                                               std::uint32_t run);

}  // namespace kv
