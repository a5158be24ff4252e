#pragma once
// mcp.json in the data folder: how local clients (the standard-input bridge
// first) find the running connector. A compact {"port","token"}, readable by
// its owner only. Any thread.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kv {

std::filesystem::path mcp_file_path();

// Creates the data folder when missing and replaces mcp.json whole: a new
// file (created exclusively, mode 0600 whatever the umask or an older
// file's bits), flushed to disk, renamed over the old one, so a reader never
// sees half a file and a link planted at that name is replaced, not
// followed. Errors: "sin carpeta de datos", else the system's text.
std::expected<void, std::string> write_mcp_file(const std::filesystem::path& file, std::uint16_t port,
                                                std::string_view token);

struct McpFileContent {
  std::uint16_t port = 0;
  std::string token;
};
// The file's port and token; nothing when the file is missing, unreadable,
// not JSON, or its port is not an integer from 0 to 65535 or its token not a
// text.
std::optional<McpFileContent> read_mcp_file(const std::filesystem::path& file);

// Deletes mcp.json when it names this port (another run's file stays).
void remove_mcp_file_of(const std::filesystem::path& file, std::uint16_t port);

}  // namespace kv
