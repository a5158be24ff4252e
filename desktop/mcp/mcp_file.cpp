/*
 * Writes, reads and removes the small JSON file that carries the connector's port and token. The
 * reader checks both values before it returns anything, and removal goes through the reader, so a
 * file that cannot be understood is left in place.
 */
#include "desktop/mcp/mcp_file.h"

#include <system_error>

#include "desktop/core/json_reader.h"
#include "desktop/core/json_writer.h"
#include "desktop/core/paths.h"
#include "engine/base/atomic_write.h"
#include "engine/base/files.h"
#include "engine/base/os_error.h"

namespace kv {

std::filesystem::path mcp_file_path() { return app_data_dir() / "mcp.json"; }

std::expected<void, std::string> write_mcp_file(const std::filesystem::path& file, std::uint16_t port,
                                                std::string_view token) {
  const std::filesystem::path folder = file.parent_path();
  // The parent is empty for a bare name such as "mcp.json".
  if (folder.empty()) return std::unexpected("sin carpeta de datos");
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(os_error_text(ec));
  std::string text;
  JsonWriter(text).begin_object().key("port").uint(port).key("token").string(token).end_object();
  return write_file_atomically(file, text, 0600);
}

std::optional<McpFileContent> read_mcp_file(const std::filesystem::path& file) {
  auto text = read_file(file);
  if (!text) return std::nullopt;
  auto value = parse_json(*text);
  if (!value) return std::nullopt;
  const JsonValue* port = value->find("port");
  const JsonValue* token = value->find("token");
  // The range is checked before the cast to 16 bits below, which would turn 65536 into 0.
  if (!port || port->kind != JsonValue::Kind::Uint || port->uint_value > 65535) return std::nullopt;
  if (!token || !token->is_string()) return std::nullopt;
  return McpFileContent{static_cast<std::uint16_t>(port->uint_value), token->text};
}

void remove_mcp_file_of(const std::filesystem::path& file, std::uint16_t port) {
  auto content = read_mcp_file(file);
  if (!content || content->port != port) return;
  // With an error code remove does not throw; a file that is already gone or cannot be deleted is
  // passed over.
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
}

}  // namespace kv
