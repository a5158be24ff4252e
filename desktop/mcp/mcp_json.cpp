/*
 * Converts parsed JSON values into nlohmann::json, whose objects keep their keys sorted, and uses
 * that to rewrite compact text as pretty text.
 */
#include "desktop/mcp/mcp_json.h"

#include "desktop/core/json_writer.h"

namespace kv {

nlohmann::json to_sorted_json(const JsonValue& value) {
  switch (value.kind) {
    case JsonValue::Kind::Null:
      return nullptr;
    case JsonValue::Kind::Bool:
      return value.boolean;
    case JsonValue::Kind::Int:
      return value.int_value;
    case JsonValue::Kind::Uint:
      return value.uint_value;
    case JsonValue::Kind::Float:
      return value.float_value;
    case JsonValue::Kind::String:
      return value.text;
    case JsonValue::Kind::Array: {
      // Made an array explicitly: a default json is null, and an empty list would come out as
      // null.
      nlohmann::json array = nlohmann::json::array();
      for (const auto& item : value.items) array.push_back(to_sorted_json(item));
      return array;
    }
    case JsonValue::Kind::Object: {
      nlohmann::json object = nlohmann::json::object();
      // Assignment overwrites, so {"a":1,"a":2} becomes {"a":2}.
      for (const auto& member : value.members) object[member.key] = to_sorted_json(member.value);
      return object;
    }
  }
  return nullptr;
}

std::string sorted_pretty_text(const std::string& compact_json) {
  auto parsed = parse_json(compact_json);
  // Text that does not parse comes out as a JSON null, not as an error.
  return to_pretty_json(parsed ? to_sorted_json(*parsed) : nlohmann::json());
}

}  // namespace kv
