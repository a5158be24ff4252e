#pragma once
// A strict JSON reader for the places where the exact document matters: it
// keeps integers apart from floats (10 and 10.0 differ), keeps negative and
// non-negative integers apart, and keeps every object member in document
// order, repeated keys included, so that readers can refuse duplicates.
// Nesting deeper than 128 levels is refused. Pure; no shared state.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

struct JsonMember;

struct JsonValue {
  enum class Kind { Null, Bool, Int, Uint, Float, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::int64_t int_value = 0;       // Kind::Int: a negative integer
  std::uint64_t uint_value = 0;     // Kind::Uint: a non-negative integer
  double float_value = 0.0;         // Kind::Float: written with a fraction or an exponent, or too large
  std::string text;                 // Kind::String
  std::vector<JsonValue> items;     // Kind::Array
  std::vector<JsonMember> members;  // Kind::Object, in document order

  bool is_null() const { return kind == Kind::Null; }
  bool is_object() const { return kind == Kind::Object; }
  bool is_array() const { return kind == Kind::Array; }
  bool is_string() const { return kind == Kind::String; }
  bool is_number() const { return kind == Kind::Int || kind == Kind::Uint || kind == Kind::Float; }
  // The member's value (the last one when the key repeats), or nullptr.
  const JsonValue* find(std::string_view key) const;
  // True when a key occurs twice among this object's own members.
  bool has_duplicate_keys() const;
  // Any number as a double.
  double as_double() const;
};

struct JsonMember {
  std::string key;
  JsonValue value;
};

// One JSON value with only white space around it. The error is a short
// English description of the first fault.
std::expected<JsonValue, std::string> parse_json(std::string_view text);

// How a value is named in reading errors: integer `5`, integer `-1`,
// floating point `1.5`, string "5", boolean `true`, null, sequence, map.
std::string describe_unexpected(const JsonValue& value);
// "invalid type: {describe_unexpected}, expected {expected}"
std::string invalid_type(const JsonValue& value, std::string_view expected);
// "invalid value: {describe_unexpected}, expected {expected}"
std::string invalid_value(const JsonValue& value, std::string_view expected);

// Typed readers with those texts; `expected` names the wanted type.
std::expected<std::uint32_t, std::string> json_u32(const JsonValue& value);
std::expected<std::uint64_t, std::string> json_u64(const JsonValue& value);
std::expected<double, std::string> json_f64(const JsonValue& value);
std::expected<bool, std::string> json_bool(const JsonValue& value);
std::expected<std::string, std::string> json_string(const JsonValue& value);
// null as nothing, else a string.
std::expected<std::optional<std::string>, std::string> json_optional_string(const JsonValue& value);

}  // namespace kv
