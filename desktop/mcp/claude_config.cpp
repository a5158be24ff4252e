/*
 * Looks up, adds and removes this program's entry in Claude Desktop's configuration file. An edit
 * finds the file, parses it, backs up the old bytes, changes the one member and then replaces the
 * file whole. Parsing comes before both writes, so a syntax error ends the edit with the file and
 * its backup untouched. No state is kept between calls.
 */
#include "desktop/mcp/claude_config.h"

#include <cstdlib>

#include <sys/stat.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "desktop/core/json_reader.h"
#include "desktop/core/json_writer.h"
#include "desktop/mcp/mcp_json.h"
#include "engine/base/atomic_write.h"
#include "engine/base/files.h"
#include "engine/base/text.h"
#include "engine/base/utf8.h"

namespace fs = std::filesystem;

namespace kv {

namespace {

constexpr std::string_view kFileName = "claude_desktop_config.json";

fs::path claude_folder() {
  // An empty value is not an absolute path either, so a variable that is set but empty falls back
  // to HOME.
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && fs::path(config).is_absolute())
    return fs::path(config) / "Claude";
  const char* home = std::getenv("HOME");
  return fs::path(home ? home : "") / ".config" / "Claude";
}

// Where the bytes of `file` really are: the end of its chain of links (the
// file itself when it is none).
fs::path link_target(const fs::path& file) {
  fs::path at = file;
  // The bound ends a circle of links, which would otherwise be followed forever. A path that does
  // not exist is no link, so a dangling link yields its missing target.
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(at, ec))) return at;
    const fs::path next = fs::read_symlink(at, ec);
    if (ec) return at;
    // A relative link counts from the folder that holds it, not from the working directory:
    // /a/b/c.json pointing to ../d.json gives /a/b/../d.json.
    at = next.is_absolute() ? next : at.parent_path() / next;
  }
  return at;
}

// The permission bits of an existing file; a new one is its owner's only.
mode_t mode_of(const fs::path& file) {
  struct stat st {};
  // The mask drops the file type bits, so a mode of 0100644 gives 0644.
  if (::stat(file.c_str(), &st) == 0) return st.st_mode & 07777;
  return 0600;
}

}  // namespace

std::optional<fs::path> claude_config_path() {
  const fs::path folder = claude_folder();
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return std::nullopt;
  return folder / kFileName;
}

bool claude_connected(const fs::path& file) {
  auto text = read_file(file);
  if (!text || !is_valid_utf8(*text)) return false;
  auto document = parse_json(*text);
  if (!document || !document->is_object()) return false;
  const JsonValue* servers = document->find("mcpServers");
  const JsonValue* entry = servers && servers->is_object() ? servers->find("kestravo") : nullptr;
  // Only the entry's presence is tested; its command is not compared with the running executable.
  return entry && entry->is_object();
}

std::string current_exe_string() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : lossy_utf8(exe.native());
}

std::expected<void, std::string> edit_claude_config(bool on, std::string_view command) {
  // A translocated copy cannot happen here; the check stays for the day it can.
  if (on && command.find("/AppTranslocation/") != std::string_view::npos)
    return std::unexpected("Primero arrastra KESTRAVO a la carpeta Aplicaciones y ábrelo desde ahí");
  auto file = claude_config_path();
  if (!file)
    return std::unexpected(
        fmt::format("No encontré Claude Desktop en este equipo. Descárgalo gratis en {}", kClaudeDownloadPage));

  auto bytes = read_file(*file);
  nlohmann::json document = nlohmann::json::object();
  // A missing or blank file keeps the empty object from above, so the entry can be added where no
  // configuration exists yet.
  if (bytes && is_valid_utf8(*bytes) && !trim_white_space(*bytes).empty()) {
    auto parsed = parse_json(*bytes);
    if (!parsed) return std::unexpected("La configuración de Claude tiene un error; no la toqué para no dañarla");
    if (!parsed->is_object()) return std::unexpected("La configuración de Claude tiene un formato inesperado; no la toqué");
    document = to_sorted_json(*parsed);
  }

  const fs::path target = link_target(*file);
  if (bytes) {
    fs::path backup = *file;
    backup.replace_extension("json.bak");
    (void)write_file_atomically(backup, *bytes, mode_of(target));
  }

  // Indexing creates a null member when there is none, and the next line makes it an object.
  // Switching off without any earlier file therefore still writes an empty "mcpServers".
  nlohmann::json& servers = document["mcpServers"];
  if (!servers.is_object()) servers = nlohmann::json::object();
  // Assignment replaces an older entry whole: a changed command takes effect, and extra members of
  // that entry are lost.
  if (on) servers["kestravo"] = {{"command", command}, {"args", {"--mcp-stdio"}}};
  else servers.erase("kestravo");

  return write_file_atomically(target, to_pretty_json(document), mode_of(target));
}

}  // namespace kv
