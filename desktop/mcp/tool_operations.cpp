#include "desktop/mcp/tool_operations.h"

#include "desktop/commands/call.h"
#include "desktop/editing/speech_model.h"
#include "desktop/mcp/dispatcher.h"

// Until the vertical render and the publishing bodies are part of the build,
// these answer what the window's commands answer for them today.

namespace kv {

bool tool_captions_model_ready() { return captions_model_ready(); }

std::expected<std::string, std::string> tool_make_vertical(const McpContext&, std::string_view, std::string_view,
                                                           bool) {
  return std::unexpected(std::string(kNotAvailableYet));
}

std::expected<std::string, std::string> tool_tiktok_draft(const McpContext&, std::string_view, std::string_view) {
  return std::unexpected(std::string(kNotAvailableYet));
}

std::expected<std::string, std::string> tool_youtube_publish(const McpContext&, const YouTubeToolRequest&) {
  return std::unexpected(std::string(kNotAvailableYet));
}

}  // namespace kv
