#pragma once
// "tools/call": picks one of the seven tools by name, reads its arguments
// with the rules below, runs the very body that the window's command of the
// same job runs, and wraps the outcome as a tool result. Failures are tool
// results with isError true, never JSON-RPC errors.
//
// Threads: an ordinary thread (a connection or a relayed request), never a
// task-pool thread: the operations run on the task pool and this thread waits
// for them. Several calls may run at once; they meet in the operations' locks.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "desktop/core/json_reader.h"

namespace kv {

struct McpContext;

nlohmann::json mcp_tools_call(const McpContext& context, std::string_view name, const JsonValue& arguments);

// {"content":[{"text","type":"text"}]}; the failure form adds "isError":true.
nlohmann::json tool_success(std::string text);
nlohmann::json tool_failure(std::string_view text);

// The argument rules, one function each.

// A text whose trimmed form is not empty, given untrimmed; else the failure
// "Falta «{name}»". Arguments that are not an object have no members.
std::optional<std::string> required_text(const JsonValue& arguments, std::string_view name);
// The member when it is a text, else none.
std::optional<std::string> optional_text(const JsonValue& arguments, std::string_view name);

// clip's `seconds`: any number, else 30; then held within 5 to 120.
double clip_seconds(const JsonValue& arguments);

// clip's `stream_id`: every session (absent, negative, fractional, a text...)
// or one id. An id above the 32-bit range, however large, names no session
// at all: it must not wrap onto a small id nor widen to every session.
struct EverySession {};
struct NoSuchSession {};
std::variant<EverySession, NoSuchSession, std::uint32_t> clip_stream(const JsonValue& arguments);

// list_clips's `limit`: a non-negative integer held within 1 to 50, else 10.
std::size_t list_limit(const JsonValue& arguments);

}  // namespace kv
