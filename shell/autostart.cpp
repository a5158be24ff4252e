/*
 * Turns launch at login on and off by writing or deleting one desktop entry file. autostart_entry
 * builds its text, with the executable spelled by desktop_exec_argument, while set_autostart and
 * autostart_enabled act on the path from autostart_entry_path. The file on disk is the only state;
 * nothing is cached between calls.
 */
#include "shell/autostart.h"

#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "desktop/app_identity.h"
#include "engine/base/atomic_write.h"
#include "engine/base/os_error.h"

namespace kv::shell {

namespace fs = std::filesystem;

fs::path autostart_entry_path() {
  fs::path config;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // An empty or relative value counts as unset, so the entry never depends on the working
  // directory through this variable.
  if (xdg && *xdg && fs::path(xdg).is_absolute()) {
    config = xdg;
  } else {
    const char* home = std::getenv("HOME");
    config = fs::path(home ? home : "") / ".config";
  }
  return config / "autostart" / fmt::format("{}.desktop", kAppIdentifier);
}

std::string desktop_exec_argument(std::string_view argument) {
  constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  std::string quoted;
  if (argument.empty() || argument.find_first_of(kReserved) != std::string_view::npos) {
    // Quoting comes first and string escaping second, because a reader undoes them in reverse. "$"
    // gets one backslash here and has two after the second pass; a backslash itself ends up as
    // four.
    quoted = "\"";
    for (char c : argument) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
      quoted += c;
    }
    quoted += '"';
  } else {
    quoted = argument;
  }
  // The key's value is a string: backslashes and control characters escaped,
  // and "%" doubled so it is not read as a field code.
  std::string value;
  for (char c : quoted) {
    switch (c) {
      case '\\':
        value += "\\\\";
        break;
      case '\n':
        value += "\\n";
        break;
      case '\t':
        value += "\\t";
        break;
      case '\r':
        value += "\\r";
        break;
      case '%':
        value += "%%";
        break;
      default:
        value += c;
    }
  }
  return value;
}

std::string autostart_entry(const fs::path& executable) {
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name={}\n"
      "Exec={}\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n",
      kProductName, desktop_exec_argument(executable.string()));
}

std::expected<bool, std::string> autostart_enabled() {
  std::error_code ec;
  bool present = fs::exists(autostart_entry_path(), ec);
  // A missing file is a plain false without an error; ec means the path could not be checked.
  if (ec) return std::unexpected(os_error_text(ec));
  return present;
}

std::expected<void, std::string> set_autostart(bool on, const fs::path& executable) {
  fs::path file = autostart_entry_path();
  std::error_code ec;
  if (!on) {
    // Removing a file that is not there sets no error, so turning it off twice succeeds.
    fs::remove(file, ec);
    if (ec) return std::unexpected(os_error_text(ec));
    return {};
  }
  // The write needs its parent folder, which a new profile may lack; an existing one is no error.
  fs::create_directories(file.parent_path(), ec);
  if (ec) return std::unexpected(os_error_text(ec));
  return write_file_atomically(file, autostart_entry(executable), 0644);
}

}  // namespace kv::shell
