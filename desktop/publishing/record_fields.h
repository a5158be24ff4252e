#pragma once
// Reading the publishing records (requests from the page, replies of Google
// and TikTok) out of strict JSON values, with the texts the rest of the
// application uses for such faults ("missing field `title`", "duplicate
// field `path`", "invalid type: integer `5`, expected a string"). Pure; any
// thread.
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/core/json_reader.h"

namespace kv {

// The values of `fields` in a record: an object (other keys ignored, a field
// given twice refused) or an array read field by field. Absent fields are
// nullptr.
std::expected<std::vector<const JsonValue*>, std::string> record_fields(const JsonValue& value,
                                                                        std::string_view record,
                                                                        std::initializer_list<std::string_view> fields);

// "missing field `{name}`"
std::string missing_field(std::string_view name);

// A signed 64-bit integer ("invalid type: floating point `1.5`, expected i64").
std::expected<std::int64_t, std::string> json_i64(const JsonValue& value);

// Whether any object at any depth repeats a key.
bool has_duplicate_keys_anywhere(const JsonValue& value);

}  // namespace kv
