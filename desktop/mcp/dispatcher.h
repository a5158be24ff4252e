#pragma once
// The one place where an assistant's JSON-RPC 2.0 message is understood,
// whichever transport brought it (the loopback connector, the standard-input
// bridge through it, the relay bridge). Stateless: no session, "initialize"
// need not come first.
//
// Threads: called at once from many ordinary threads (one per connection or
// relayed request) and takes no lock of its own. A "tools/call" blocks the
// calling thread until the tool has finished, so it must never be called from
// a thread of the task pool (desktop/core/tasks.h).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "desktop/core/json_reader.h"

namespace kv {

class AppHandle;
struct AppState;

// What the dispatcher and the tools need of the application: the shared
// state, the window (events) and the version text that "initialize" reports.
struct McpContext {
  AppState& state;
  AppHandle& app;
  std::string version;
};

inline constexpr std::string_view kMcpInstructions =
    "KESTRAVO records live streams (Twitch, Kick, YouTube) on this computer and clips them instantly. Typical flow: "
    "start_recording \u2192 clip \u2192 make_vertical \u2192 publish_tiktok_draft / publish_youtube. Clip paths come "
    "from clip or list_clips. Publishing defaults to drafts/private; ask before making anything public.";

// The reply to one message, or none: a message that is not an object or has
// no `id` (a notification, a batch array, anything else) gets no reply. The
// `id` is copied whatever its type. Unknown or missing methods are -32601.
std::optional<nlohmann::json> mcp_dispatch(const McpContext& context, const JsonValue& message);

// The reply when no tool may run now: a "tools/call" request gets the error
// -32000 with `busy` and runs nothing; every other message is answered as by
// mcp_dispatch, which for them never waits on anything.
std::optional<nlohmann::json> mcp_dispatch_busy(const McpContext& context, const JsonValue& message,
                                                std::string_view busy);

// {"error":{"code","message"},"id","jsonrpc":"2.0"}.
nlohmann::json jsonrpc_error(nlohmann::json id, std::int64_t code, std::string_view message);

// A reply as the transports send it: compact, keys sorted.
std::string mcp_reply_text(const nlohmann::json& reply);

}  // namespace kv
