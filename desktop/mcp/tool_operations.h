#pragma once
// The operations of the three tools whose bodies belong to editing and
// publishing: the same bodies the window's make_vertical, tiktok_post and
// youtube_publish commands run. Each answers the JSON text of its result as
// the window receives it, or the operation's own error text. The path has
// passed check_clip_path already and is handed on as the assistant gave it.
//
// Threads: a task-pool thread (tool_calls.cpp runs them there and waits).
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace kv {

struct McpContext;

// Whether the speech model for captions is on disk.
bool tool_captions_model_ready();

std::expected<std::string, std::string> tool_make_vertical(const McpContext& context, std::string_view path,
                                                           std::string_view layout, bool captions);

std::expected<std::string, std::string> tool_tiktok_draft(const McpContext& context, std::string_view path,
                                                          std::string_view caption);

struct YouTubeToolRequest {
  std::string path;
  std::string title;
  std::string description;
  std::string privacy;
  std::optional<std::string> publish_at;
};
std::expected<std::string, std::string> tool_youtube_publish(const McpContext& context,
                                                             const YouTubeToolRequest& request);

}  // namespace kv
