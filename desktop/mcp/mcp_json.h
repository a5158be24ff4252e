#pragma once
// The JSON of the assistant protocol. Every object of its messages (replies,
// tool definitions, tool results and the JSON texts inside them, mcp.json)
// has its members in ascending byte order of their keys: the messages are
// built as nlohmann::json, whose objects are maps sorted that way, and written
// by the one JSON writer (compact for messages, pretty inside tool results).
//
// Incoming messages are read with the strict reader (desktop/core/json_reader.h),
// which refuses more than 128 levels of nesting, so no value read here is deep
// enough to exhaust a thread's stack when it is copied or written. Pure; any
// thread.
#include <string>

#include <nlohmann/json.hpp>

#include "desktop/core/json_reader.h"

namespace kv {

// The value with its objects sorted by key; where a key repeats, its last
// value counts (as JsonValue::find reads it). Integers stay integers and
// floats stay floats.
nlohmann::json to_sorted_json(const JsonValue& value);

// A compact JSON text written in window order (the record writers of
// desktop/json_forms.h) rewritten with sorted keys, pretty, as the text of a
// tool result. The text must be JSON (the writers' own output).
std::string sorted_pretty_text(const std::string& compact_json);

}  // namespace kv
