#pragma once
// The per-session folder in the system's temporary folder, named by the one
// temporary form (".kestravo-session-{pid}-XXXXXX", engine/base/temp_name.h)
// so that a killed run's folder is swept at the next start. It is made
// afresh with mode 0700, so a folder or symbolic link planted in advance is
// never written through, and two sessions never share one.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace kv {

std::expected<std::filesystem::path, std::string> make_session_dir();

// The run folder "run{n}" inside a session folder, made with mode 0700 and
// refused when anything already exists at its path.
std::expected<std::filesystem::path, std::string> make_run_dir(const std::filesystem::path& session_dir,
                                                               std::uint32_t run);

}  // namespace kv
