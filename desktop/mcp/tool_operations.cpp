#include "desktop/mcp/tool_operations.h"

#include "desktop/commands/call.h"
#include "desktop/editing/make_vertical.h"
#include "desktop/editing/speech_model.h"
#include "desktop/mcp/dispatcher.h"

// Until the publishing bodies are part of the build, their tools answer what
// the window's commands answer for them today.

namespace kv {

bool tool_captions_model_ready() { return captions_model_ready(); }

std::expected<std::string, std::string> tool_make_vertical(const McpContext& context, std::string_view path,
                                                           std::string_view layout, bool captions) {
  // The brand's caption style, animated captions, automatic framing, the zoom
  // and the stickers: what an assistant cannot choose.
  VerticalRequest request;
  request.path = std::string(path);
  request.layout = std::string(layout);
  request.captions = captions;
  request.animated = true;
  request.punch = true;
  request.emojis = true;
  auto result = make_vertical(context.state, request);
  if (!result) return std::unexpected(result.error());
  return write_vertical_result(*result);
}

std::expected<std::string, std::string> tool_tiktok_draft(const McpContext&, std::string_view, std::string_view) {
  return std::unexpected(std::string(kNotAvailableYet));
}

std::expected<std::string, std::string> tool_youtube_publish(const McpContext&, const YouTubeToolRequest&) {
  return std::unexpected(std::string(kNotAvailableYet));
}

}  // namespace kv
