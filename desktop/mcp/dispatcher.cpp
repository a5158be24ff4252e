/*
 * Answers one JSON-RPC message by its method name and builds the reply as a JSON value, which
 * mcp_reply_text turns into text. mcp_dispatch looks for an id first, since without one nothing is
 * run or answered, and then chooses between ping, the handshake, the tool list and a tool call.
 * mcp_dispatch_busy stands in front of it and holds back tool calls that expect a reply. Nothing
 * is remembered between messages.
 */
#include "desktop/mcp/dispatcher.h"

#include <array>

#include "desktop/core/json_writer.h"
#include "desktop/mcp/mcp_json.h"
#include "desktop/mcp/tool_calls.h"
#include "desktop/mcp/tool_catalogue.h"

namespace kv {

namespace {

using json = nlohmann::json;

// The order matters: the first entry is the one handshake falls back to.
constexpr std::array<std::string_view, 3> kProtocolVersions = {"2025-06-18", "2025-03-26", "2024-11-05"};

json success(json id, json result) { return {{"id", std::move(id)}, {"jsonrpc", "2.0"}, {"result", std::move(result)}}; }

json handshake(const McpContext& context, const JsonValue* params) {
  std::string_view version = kProtocolVersions.front();
  // A client that asks for "2024-11-05" gets it back; one that asks for an unlisted version, or
  // for none, gets "2025-06-18".
  if (const JsonValue* asked = params ? params->find("protocolVersion") : nullptr; asked && asked->is_string()) {
    for (std::string_view known : kProtocolVersions)
      if (asked->text == known) version = known;
  }
  return {
      {"capabilities", {{"tools", {{"listChanged", false}}}}},
      {"instructions", kMcpInstructions},
      {"protocolVersion", version},
      {"serverInfo", {{"name", "kestravo"}, {"title", "KESTRAVO"}, {"version", context.version}}},
  };
}

}  // namespace

json jsonrpc_error(json id, std::int64_t code, std::string_view message) {
  return {{"error", {{"code", code}, {"message", message}}}, {"id", std::move(id)}, {"jsonrpc", "2.0"}};
}

std::string mcp_reply_text(const json& reply) { return to_compact_json(reply); }

std::optional<json> mcp_dispatch(const McpContext& context, const JsonValue& message) {
  const JsonValue* id_value = message.find("id");
  if (!id_value) return std::nullopt;  // not an object, or a notification
  json id = to_sorted_json(*id_value);

  const JsonValue* method = message.find("method");
  if (!method || !method->is_string()) return jsonrpc_error(std::move(id), -32601, "Method not found");
  const JsonValue* params = message.find("params");
  // A null params is treated like a missing one, so the branches below need only the pointer
  // check.
  if (params && params->is_null()) params = nullptr;

  if (method->text == "ping") return success(std::move(id), json::object());
  if (method->text == "initialize") return success(std::move(id), handshake(context, params));
  if (method->text == "tools/list") return success(std::move(id), {{"tools", mcp_tools_list()}});
  if (method->text == "tools/call") {
    const JsonValue* name = params ? params->find("name") : nullptr;
    const JsonValue* arguments = params ? params->find("arguments") : nullptr;
    // Stands in for missing arguments. As a const JsonValue, like *arguments, it lets the
    // conditional below yield a reference instead of a copy. A missing or non-text name becomes an
    // empty one.
    static const JsonValue kNull;
    return success(std::move(id), mcp_tools_call(context, name && name->is_string() ? name->text : std::string_view(),
                                                 arguments ? *arguments : kNull));
  }
  return jsonrpc_error(std::move(id), -32601, "Method not found");
}

std::optional<json> mcp_dispatch_busy(const McpContext& context, const JsonValue& message, std::string_view busy) {
  const JsonValue* id = message.find("id");
  const JsonValue* method = message.find("method");
  // A "tools/call" without an id falls through to mcp_dispatch, which returns before running it,
  // so no tool starts from here.
  if (id && method && method->is_string() && method->text == "tools/call")
    return jsonrpc_error(to_sorted_json(*id), -32000, busy);
  return mcp_dispatch(context, message);
}

}  // namespace kv
