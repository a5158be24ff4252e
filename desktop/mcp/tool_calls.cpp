/*
 * Carries out one tool call from its name and arguments to a wrapped result. mcp_tools_call picks
 * a handler, which reads its arguments through the small rule functions further down and answers
 * JSON text or a failure text. Required arguments are checked before an operation starts, so a
 * call that lacks one changes nothing. All handlers but list_clips_tool run their operation
 * through on_task and block until it ends. They keep nothing between calls and share just the
 * state and handle in McpContext; clip and make_vertical also emit a window event once their work
 * has succeeded.
 */
#include "desktop/mcp/tool_calls.h"

#include <algorithm>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "desktop/app_handle.h"
#include "desktop/app_state.h"
#include "desktop/clips/clip_events.h"
#include "desktop/clips/clip_folders.h"
#include "desktop/core/json_writer.h"
#include "desktop/core/tasks.h"
#include "desktop/json_forms.h"
#include "desktop/mcp/clip_listing.h"
#include "desktop/mcp/dispatcher.h"
#include "desktop/mcp/mcp_json.h"
#include "desktop/mcp/tool_operations.h"
#include "desktop/streams/manual_clips.h"
#include "desktop/streams/streams.h"
#include "engine/base/text.h"

namespace kv {

namespace {

using json = nlohmann::json;

using ToolResult = std::expected<std::string, std::string>;  // the answer's text, or the failure's

// create_clip's own text for an id that has no session.
constexpr std::string_view kNoSuchStream = "Ese stream ya no está activo";
constexpr std::string_view kNothingRecording = "No hay directos grabando: usa start_recording primero";

std::string missing(std::string_view name) { return fmt::format("Falta «{}»", name); }

// Runs an operation on the task pool, as the window's asynchronous commands
// run, and waits for it on this thread. A failure that escapes it is answered
// with the pool's join-error text.
template <class F>
auto on_task(F fn) -> std::invoke_result_t<F> {
  using Result = std::invoke_result_t<F>;
  // Shared with the task, so the promise outlives this function, which may return while set_value
  // is still finishing on the pool thread.
  auto promise = std::make_shared<std::promise<Result>>();
  std::future<Result> future = promise->get_future();
  // The callers' lambdas capture their locals by reference. That holds only because this function
  // does not return before the result is set.
  spawn_task([promise, fn = std::move(fn)]() mutable {
    try {
      promise->set_value(fn());
    } catch (...) {
      // An operation's own failure is an ordinary value of fn; just exceptions come here. Result
      // must therefore be a std::expected whose error can be built from this text.
      promise->set_value(std::unexpected(join_error_text(std::current_exception())));
    }
  });
  // Waits without a time limit. On a pool thread this could occupy the very worker that the task
  // needs.
  return future.get();
}

ToolResult list_streams_tool(const McpContext& context) {
  return on_task([&]() -> ToolResult {
    return sorted_pretty_text(write_stream_list_result(list_streams(context.state)));
  });
}

ToolResult start_recording_tool(const McpContext& context, const JsonValue& arguments) {
  auto url = required_text(arguments, "url");
  if (!url) return std::unexpected(missing("url"));
  // The link goes on as it was sent, outer spaces included, since required_text trims only to test
  // for emptiness.
  return on_task([&]() -> ToolResult {
    auto info = start_stream(context.state, context.app, *url);
    if (!info) return std::unexpected(info.error());
    return sorted_pretty_text(write_stream_info_result(*info));
  });
}

ToolResult clip_tool(const McpContext& context, const JsonValue& arguments) {
  const double seconds = clip_seconds(arguments);
  std::vector<std::uint32_t> ids;
  const auto chosen = clip_stream(arguments);
  if (std::holds_alternative<NoSuchSession>(chosen)) return std::unexpected(std::string(kNoSuchStream));
  // A given id is not looked up here; create_clip decides whether it can be clipped.
  if (const auto* id = std::get_if<std::uint32_t>(&chosen)) {
    ids.push_back(*id);
  } else {
    // Held just while the ids are copied. create_clip runs on another thread while this one waits,
    // so keeping the lock through the loop would block for good if it takes the same mutex. A
    // session may therefore end before its turn.
    std::lock_guard lock(context.state.streams_mutex);
    for (const auto& [id, entry] : context.state.streams) ids.push_back(id);
  }
  if (ids.empty()) return std::unexpected(std::string(kNothingRecording));

  // One after the other; the first failure ends the series and the window
  // hears of none of them.
  std::vector<ClipInfo> clips;
  // With ids 3, 5 and 8 and a failure at 5, session 8 is not tried and the answer is the error of
  // 5 alone.
  for (std::uint32_t id : ids) {
    auto info = on_task([&] { return create_clip(context.state, id, seconds); });
    if (!info) return std::unexpected(info.error());
    clips.push_back(std::move(*info));
  }
  std::string answer = "[";
  for (const ClipInfo& info : clips) {
    emit_clip_event(context.app, "mcp-clip", info);
    // A length above 1 means that something already follows the opening bracket, so the first clip
    // gets no comma.
    if (answer.size() > 1) answer += ',';
    write_clip_info(info, answer);
  }
  answer += ']';
  return sorted_pretty_text(answer);
}

ToolResult list_clips_tool(const McpContext& context, const JsonValue& arguments) {
  const std::size_t limit = list_limit(arguments);
  auto entries = list_mp4_entries(profile_clips_dir(context.state));
  if (!entries) return std::unexpected(entries.error());
  // Starts as an array rather than a null value, so that an empty folder is answered with [].
  json answer = json::array();
  // Takes the first entries in the order list_mp4_entries gives; nothing is sorted here.
  for (std::size_t i = 0; i < entries->size() && i < limit; ++i) {
    const ClipEntry& entry = (*entries)[i];
    answer.push_back({{"modifiedMs", entry.modified_ms},
                      {"name", entry.name},
                      {"path", entry.path},
                      {"size", entry.size_mb},
                      {"vertical", entry.vertical}});
  }
  return to_pretty_json(answer);
}

// The first check of every clip operation, made here too, so that no path an
// assistant sends can reach a file outside the clips folders whatever the
// operation does with it.
std::optional<std::string> refuse_clip_path(const McpContext& context, const std::string& path) {
  auto checked = check_clip_path(context.state, path);
  if (!checked) return checked.error();
  return std::nullopt;
}

ToolResult make_vertical_tool(const McpContext& context, const JsonValue& arguments) {
  auto path = required_text(arguments, "path");
  if (!path) return std::unexpected(missing("path"));
  const std::string layout = optional_text(arguments, "layout").value_or("stacked");
  const JsonValue* captions_arg = arguments.find("captions");
  // Only a literal false switches captions off: absent, null or the text "false" all leave them
  // on.
  const bool captions_asked = !(captions_arg && captions_arg->kind == JsonValue::Kind::Bool && !captions_arg->boolean);
  if (auto refused = refuse_clip_path(context, *path)) return std::unexpected(*refused);
  auto vertical = on_task([&] {
    // The model is asked about only when captions are wanted. When it is not ready, the video is
    // requested without captions instead of failing the call.
    return tool_make_vertical(context, *path, layout, captions_asked && tool_captions_model_ready());
  });
  if (!vertical) return std::unexpected(vertical.error());
  std::string event;
  JsonWriter(event).begin_object().key("source").string(*path).key("vertical");
  // The result is already JSON text, so it is appended raw where the writer would have quoted it
  // as a string; the closing brace is then added by hand. The path goes through the writer, which
  // escapes it.
  event += *vertical;
  event += '}';
  context.app.emit("mcp-vertical", std::move(event));
  return sorted_pretty_text(*vertical);
}

ToolResult tiktok_draft_tool(const McpContext& context, const JsonValue& arguments) {
  auto path = required_text(arguments, "path");
  if (!path) return std::unexpected(missing("path"));
  const std::string caption = optional_text(arguments, "caption").value_or("");
  if (auto refused = refuse_clip_path(context, *path)) return std::unexpected(*refused);
  auto posted = on_task([&] { return tool_tiktok_draft(context, *path, caption); });
  if (!posted) return std::unexpected(posted.error());
  return sorted_pretty_text(*posted);
}

ToolResult youtube_tool(const McpContext& context, const JsonValue& arguments) {
  auto path = required_text(arguments, "path");
  if (!path) return std::unexpected(missing("path"));
  auto title = required_text(arguments, "title");
  if (!title) return std::unexpected(missing("title"));
  // A missing or non-text privacy becomes "private", so leaving it out cannot make a video public.
  // publish_at stays optional, which keeps "not given" distinct from an empty text.
  YouTubeToolRequest request{*path, *title, optional_text(arguments, "description").value_or(""),
                             optional_text(arguments, "privacy").value_or("private"),
                             optional_text(arguments, "publish_at")};
  if (auto refused = refuse_clip_path(context, *path)) return std::unexpected(*refused);
  auto published = on_task([&] { return tool_youtube_publish(context, request); });
  if (!published) return std::unexpected(published.error());
  return sorted_pretty_text(*published);
}

}  // namespace

json tool_success(std::string text) {
  // The inner list of pairs becomes one object, and json::array keeps the list around it an array
  // with that single item.
  return {{"content", json::array({{{"text", std::move(text)}, {"type", "text"}}})}};
}

json tool_failure(std::string_view text) {
  return {{"content", json::array({{{"text", text}, {"type", "text"}}})}, {"isError", true}};
}

std::optional<std::string> required_text(const JsonValue& arguments, std::string_view name) {
  const JsonValue* value = arguments.find(name);
  if (!value || !value->is_string() || trim_white_space(value->text).empty()) return std::nullopt;
  return value->text;
}

// An empty text counts as given: value_or defaults at the callers apply to an absent or non-text
// member, so a layout of "" is passed on as "".
std::optional<std::string> optional_text(const JsonValue& arguments, std::string_view name) {
  const JsonValue* value = arguments.find(name);
  if (!value || !value->is_string()) return std::nullopt;
  return value->text;
}

double clip_seconds(const JsonValue& arguments) {
  const JsonValue* value = arguments.find("seconds");
  const double seconds = value && value->is_number() ? value->as_double() : 30.0;
  // For example 3 becomes 5 and 300 becomes 120, while the text "45" is no number and gives 30.
  return std::clamp(seconds, 5.0, 120.0);
}

std::variant<EverySession, NoSuchSession, std::uint32_t> clip_stream(const JsonValue& arguments) {
  const JsonValue* value = arguments.find("stream_id");
  if (!value) return EverySession{};
  // The reader keeps an integer past 64 bits as a floating-point number, and
  // no fractional number reaches 2^64: such a number is an id too.
  if (value->kind == JsonValue::Kind::Float && value->float_value >= 0x1p64) return NoSuchSession{};
  if (value->kind != JsonValue::Kind::Uint) return EverySession{};
  // Tested before the cast, which would turn 4294967297 into id 1. The largest id let through is
  // 4294967295.
  if (value->uint_value > std::numeric_limits<std::uint32_t>::max()) return NoSuchSession{};
  return static_cast<std::uint32_t>(value->uint_value);
}

std::size_t list_limit(const JsonValue& arguments) {
  const JsonValue* value = arguments.find("limit");
  // Negative and floating-point numbers are not of kind Uint, so -3 gives 10, whereas 0 is held to
  // 1 and 200 to 50.
  if (!value || value->kind != JsonValue::Kind::Uint) return 10;
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(value->uint_value, 1, 50));
}

// The names compared here must match those in tool_catalogue.cpp. An unknown name also ends as a
// tool failure that the assistant can read.
json mcp_tools_call(const McpContext& context, std::string_view name, const JsonValue& arguments) {
  ToolResult result;
  if (name == "list_streams") result = list_streams_tool(context);
  else if (name == "start_recording") result = start_recording_tool(context, arguments);
  else if (name == "clip") result = clip_tool(context, arguments);
  else if (name == "list_clips") result = list_clips_tool(context, arguments);
  else if (name == "make_vertical") result = make_vertical_tool(context, arguments);
  else if (name == "publish_tiktok_draft") result = tiktok_draft_tool(context, arguments);
  else if (name == "publish_youtube") result = youtube_tool(context, arguments);
  else result = std::unexpected(fmt::format("Herramienta desconocida: {}", name));
  return result ? tool_success(std::move(*result)) : tool_failure(result.error());
}

}  // namespace kv
