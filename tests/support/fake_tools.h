#pragma once
// Helpers for tests that run child processes: stand-in tools written as small
// shell scripts, checks that a process is gone, and reading a pipe with a
// time limit so that a fault shows as a failure rather than a hung test.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace kv::test {

// True once the process no longer runs (gone, or a zombie left to a parent
// that is not us), checked until the time limit.
bool process_gone(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(5));

// Reads the descriptor to end of file; nothing when the time limit passes first.
std::optional<std::string> read_to_end(int fd, std::chrono::milliseconds limit = std::chrono::seconds(20));

// The text quoted for /bin/sh: 'it'\''s'.
std::string shell_quote(std::string_view text);

// Writes an executable "#!/bin/sh" script with this body and gives its path.
std::filesystem::path write_script(const std::filesystem::path& file, std::string_view body);

}  // namespace kv::test
