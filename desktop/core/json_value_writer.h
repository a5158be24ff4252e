#pragma once
// Writing a value of the strict reader (json_reader.h) back as JSON text:
// members in their order (repeated keys too), integers as they were, floats
// by the writer's float rule. Pure; any thread.
#include <string>

#include "desktop/core/json_reader.h"
#include "desktop/core/json_writer.h"

namespace kv {

void write_json_value(JsonWriter& writer, const JsonValue& value);
std::string json_value_text(const JsonValue& value);

}  // namespace kv
