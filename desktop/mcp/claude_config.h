#pragma once
// The entry of this program in Claude Desktop's configuration: the member
// "kestravo" of "mcpServers", {"command": this executable, "args":
// ["--mcp-stdio"]}, which makes Claude Desktop start the standard-input
// bridge. On this system Claude Desktop keeps its configuration in
// $XDG_CONFIG_HOME/Claude (when set and absolute), else HOME/.config/Claude.
//
// Threads: the main thread (synchronous commands). No lock: a concurrent edit
// by Claude Desktop itself is not guarded against.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kv {

inline constexpr std::string_view kClaudeDownloadPage = "https://claude.ai/download";

// The configuration file's path when Claude Desktop's folder exists (links
// followed); none otherwise.
std::optional<std::filesystem::path> claude_config_path();

// Whether the file parses as an object whose "mcpServers" is an object whose
// "kestravo" is an object.
bool claude_connected(const std::filesystem::path& file);

// The running executable's path, invalid UTF-8 replaced; "" when unknown.
std::string current_exe_string();

// Adds (on) or removes (off) the entry for `command`. Nothing is written when
// the folder is missing or the file is not a JSON object (the Spanish texts).
// A copy of the old file is kept as "claude_desktop_config.json.bak". The
// file is written whole, keys sorted, two-space indent, atomically (a crash
// cannot lose the user's other servers), with its old permission bits; a
// link keeps being a link and its target is replaced. A failed write answers
// the system's text.
std::expected<void, std::string> edit_claude_config(bool on, std::string_view command);

}  // namespace kv
