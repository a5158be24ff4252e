#pragma once
// Launch at login through an XDG autostart entry:
// $XDG_CONFIG_HOME/autostart/com.kestravo.desktop.desktop (XDG_CONFIG_HOME
// falling back to HOME/.config). Launch at login is on while the file exists.
// Any thread.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace kv::shell {

std::filesystem::path autostart_entry_path();

// The entry that starts `executable` with no arguments.
std::string autostart_entry(const std::filesystem::path& executable);

// One argument as the Exec key of a desktop entry spells it: quoted when it
// holds a reserved character, with the escapes of the quoting and of the
// string value, and "%" doubled.
std::string desktop_exec_argument(std::string_view argument);

std::expected<bool, std::string> autostart_enabled();
// Writes the entry (atomically) or removes it.
std::expected<void, std::string> set_autostart(bool on, const std::filesystem::path& executable);

}  // namespace kv::shell
