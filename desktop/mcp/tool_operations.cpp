#include "desktop/mcp/tool_operations.h"

#include "desktop/editing/make_vertical.h"
#include "desktop/editing/speech_model.h"
#include "desktop/mcp/dispatcher.h"
#include "desktop/publishing/tiktok_post.h"
#include "desktop/publishing/youtube_publish.h"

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

std::expected<std::string, std::string> tool_tiktok_draft(const McpContext& context, std::string_view path,
                                                          std::string_view caption) {
  // A draft goes to the creator's inbox: the caption, the privacy and the
  // three permissions are never sent with it.
  const PostRequest request{std::string(path), std::string(caption), "draft", "", true, true, true};
  auto posted = tiktok_post(context.state, request);
  if (!posted) return std::unexpected(posted.error());
  return write_tiktok_post_result(*posted);
}

std::expected<std::string, std::string> tool_youtube_publish(const McpContext& context,
                                                             const YouTubeToolRequest& request) {
  auto published = youtube_publish(context.state, {request.path, request.title, request.description, request.privacy,
                                                   request.publish_at});
  if (!published) return std::unexpected(published.error());
  return write_youtube_publish_result(*published);
}

}  // namespace kv
