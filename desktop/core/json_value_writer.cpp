/*
 * Walks a parsed value depth first and hands each node to a JsonWriter, which supplies the commas,
 * escapes and layout. Each nested array or object takes one more recursive call, so stack use
 * grows with the depth of the value.
 */
#include "desktop/core/json_value_writer.h"

namespace kv {

void write_json_value(JsonWriter& w, const JsonValue& v) {
  switch (v.kind) {
    case JsonValue::Kind::Null:
      w.null();
      return;
    case JsonValue::Kind::Bool:
      w.boolean(v.boolean);
      return;
    case JsonValue::Kind::Int:
      w.integer(v.int_value);
      return;
    case JsonValue::Kind::Uint:
      w.uint(v.uint_value);
      return;
    case JsonValue::Kind::Float:
      w.number(v.float_value);
      return;
    case JsonValue::Kind::String:
      w.string(v.text);
      return;
    case JsonValue::Kind::Array:
      w.begin_array();
      for (const JsonValue& item : v.items) write_json_value(w, item);
      w.end_array();
      return;
    case JsonValue::Kind::Object:
      w.begin_object();
      for (const JsonMember& member : v.members) {
        w.key(member.key);
        write_json_value(w, member.value);
      }
      w.end_object();
      return;
  }
}

std::string json_value_text(const JsonValue& value) {
  std::string out;
  // The writer keeps a reference to out and appends at once, so the text is complete when the walk
  // returns.
  JsonWriter w(out);
  write_json_value(w, value);
  return out;
}

}  // namespace kv
