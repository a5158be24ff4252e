/*
 * Turns nlohmann's parse events into a JsonValue tree, then reads typed values out of that tree
 * with uniform error texts. parse_json screens the raw text, runs the parser over a Builder and
 * hands back the Builder's root or its error. While parsing, the Builder keeps a stack of open
 * containers, and each new value goes into the container on top. The json_* readers check a
 * value's kind and, on a mismatch, build their message through invalid_type or invalid_value,
 * which both name the value with describe_unexpected.
 */
#include "desktop/core/json_reader.h"

#include <charconv>
#include <cmath>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace kv {

// Searches from the back so that the last of several equal keys wins: {"a":1,"a":2} gives 2 for
// "a". The pointer refers into this value's own members, so it must not outlive them or be kept
// across a change to them.
const JsonValue* JsonValue::find(std::string_view key) const {
  if (kind != Kind::Object) return nullptr;
  for (auto it = members.rbegin(); it != members.rend(); ++it)
    if (it->key == key) return &it->value;
  return nullptr;
}

// The set holds views of the members' keys, not copies, which is fine because members do not
// change during the loop. Objects nested inside the members are not looked into.
bool JsonValue::has_duplicate_keys() const {
  std::set<std::string_view> seen;
  for (const auto& member : members)
    if (!seen.insert(member.key).second) return true;
  return false;
}

double JsonValue::as_double() const {
  switch (kind) {
    case Kind::Int:
      // Integers beyond 2^53 in magnitude may be rounded here, since a double has 53 bits of
      // precision.
      return static_cast<double>(int_value);
    case Kind::Uint:
      return static_cast<double>(uint_value);
    case Kind::Float:
      return float_value;
    default:
      // A value that is not a number gives 0.0, the same as a real zero, so callers have to check
      // is_number() first, as json_f64 does.
      return 0.0;
  }
}

namespace {

// Counts open arrays and objects, not scalars: 128 nested arrays are read, the 129th is refused.
constexpr std::size_t kMaxDepth = 128;

// Builds a JsonValue from nlohmann's event stream.
class Builder : public nlohmann::json_sax<nlohmann::json> {
 public:
  JsonValue root;
  std::string error;

  bool null() override { return put(JsonValue{}); }
  bool boolean(bool v) override {
    JsonValue value;
    value.kind = JsonValue::Kind::Bool;
    value.boolean = v;
    return put(std::move(value));
  }
  bool number_integer(number_integer_t v) override {
    JsonValue value;
    if (v < 0) {
      value.kind = JsonValue::Kind::Int;
      value.int_value = v;
    } else {  // "-0"
      // The parser reports "-0" as a signed integer with value 0. Storing it as Uint keeps the
      // rule that Kind::Int is always negative, which json_unsigned relies on.
      value.kind = JsonValue::Kind::Uint;
      value.uint_value = static_cast<std::uint64_t>(v);
    }
    return put(std::move(value));
  }
  bool number_unsigned(number_unsigned_t v) override {
    JsonValue value;
    value.kind = JsonValue::Kind::Uint;
    value.uint_value = v;
    return put(std::move(value));
  }
  bool number_float(number_float_t v, const string_t&) override {
    if (!std::isfinite(v)) {
      error = "number out of range";
      return false;
    }
    JsonValue value;
    value.kind = JsonValue::Kind::Float;
    value.float_value = v;
    return put(std::move(value));
  }
  bool string(string_t& v) override {
    JsonValue value;
    value.kind = JsonValue::Kind::String;
    value.text = std::move(v);
    return put(std::move(value));
  }
  bool binary(binary_t&) override {
    error = "unexpected binary value";
    return false;
  }
  bool start_object(std::size_t) override {
    JsonValue value;
    value.kind = JsonValue::Kind::Object;
    return open(std::move(value));
  }
  // The key arrives before its value, so it waits here until place() moves it into the new member.
  // That happens as soon as a nested object opens, so the inner keys can reuse the same field.
  bool key(string_t& k) override {
    pending_key_ = std::move(k);
    return true;
  }
  // Only the pointer is dropped; the finished object already sits in its parent or in root.
  bool end_object() override {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    JsonValue value;
    value.kind = JsonValue::Kind::Array;
    return open(std::move(value));
  }
  bool end_array() override {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    error = ex.what();
    // nlohmann's texts start with "[json.exception.parse_error.101] ".
    if (auto pos = error.find("] "); pos != std::string::npos) error.erase(0, pos + 2);
    return false;
  }

 private:
  // Stores the value as root, as the next array item or as a member under the pending key, and
  // returns its address in the tree so that open() can push it.
  JsonValue* place(JsonValue&& value) {
    if (stack_.empty()) {
      root = std::move(value);
      return &root;
    }
    JsonValue* parent = stack_.back();
    if (parent->kind == JsonValue::Kind::Array) {
      parent->items.push_back(std::move(value));
      return &parent->items.back();
    }
    parent->members.push_back({std::move(pending_key_), std::move(value)});
    return &parent->members.back().value;
  }
  // Returning true tells the parser to go on; a handler that returns false stops it.
  bool put(JsonValue&& value) {
    place(std::move(value));
    return true;
  }
  bool open(JsonValue&& value) {
    // Checked before the value is placed, so a container that is too deep never enters the tree.
    if (stack_.size() >= kMaxDepth) {
      error = "recursion limit exceeded";
      return false;
    }
    stack_.push_back(place(std::move(value)));
    return true;
  }

  // Pointers into the vectors of the tree being built. They stay valid because only the container
  // on top grows: a parent gets its next element, which may reallocate its vector, only after the
  // child pointed to has been closed and popped.
  std::vector<JsonValue*> stack_;
  std::string pending_key_;
};

// A float the way error texts show it: plain decimal digits, ".0" added
// when there is no fraction (1e20 reads 100000000000000000000.0).
std::string describe_float(double v) {
  // Fixed notation can be long: the largest double has 309 digits before the point, and tiny ones
  // have over 300 zeros after it. Both fit in 512 bytes.
  char buf[512];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  std::string text(buf, res.ptr);
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

// A string the way error texts quote it: in double quotes, with \" \\ \n
// \r \t escaped and other control characters as \u{..}.
std::string describe_string(std::string_view s) {
  std::string out = "\"";
  for (char ch : s) {
    // Where char is signed, bytes of 0x80 and above would be negative and pass the c < 0x20 test;
    // as unsigned they reach the output unchanged, so UTF-8 text stays readable.
    unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7f)
          out += fmt::format("\\u{{{:x}}}", c);
        else
          out += ch;
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::expected<JsonValue, std::string> parse_json(std::string_view text) {
  // nlohmann's reader would skip a UTF-8 byte order mark, so it has to be refused before parsing.
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected("expected value");
  // nlohmann's reader takes a NUL byte for the end of the input, so
  // "{\"id\":1}\0junk" would pass for "{\"id\":1}". No JSON text holds one.
  if (const auto nul = text.find('\0'); nul != std::string_view::npos)
    return std::unexpected(fmt::format("parse error at byte {}: a NUL byte is not JSON", nul + 1));
  Builder builder;
  // sax_parse is strict by default, so anything but white space after the first value is an error
  // too.
  bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder);
  if (!ok) return std::unexpected(builder.error.empty() ? std::string("invalid JSON") : builder.error);
  // root is a member of builder, not a local variable, so without std::move the whole tree would
  // be copied.
  return std::move(builder.root);
}

// Scalars are shown with their value; arrays and objects only by kind, so the message does not
// grow with their contents.
std::string describe_unexpected(const JsonValue& v) {
  switch (v.kind) {
    case JsonValue::Kind::Null:
      return "null";
    case JsonValue::Kind::Bool:
      return v.boolean ? "boolean `true`" : "boolean `false`";
    case JsonValue::Kind::Int:
      return fmt::format("integer `{}`", v.int_value);
    case JsonValue::Kind::Uint:
      return fmt::format("integer `{}`", v.uint_value);
    case JsonValue::Kind::Float:
      return fmt::format("floating point `{}`", describe_float(v.float_value));
    case JsonValue::Kind::String:
      return "string " + describe_string(v.text);
    case JsonValue::Kind::Array:
      return "sequence";
    case JsonValue::Kind::Object:
      return "map";
  }
  return "null";
}

std::string invalid_type(const JsonValue& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_unexpected(value), expected);
}

std::string invalid_value(const JsonValue& value, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", describe_unexpected(value), expected);
}

namespace {

// Tells a wrong size from a wrong kind. For u32, 4294967296 and -1 are an invalid value, while
// 10.0 and "10" are an invalid type: a float is not converted even when it is whole.
template <class T>
std::expected<T, std::string> json_unsigned(const JsonValue& v, std::string_view expected) {
  if (v.kind == JsonValue::Kind::Uint) {
    // Must come before the cast, which would otherwise wrap silently: 4294967296 would become 0 as
    // a u32. For u64 the test can never be true.
    if (v.uint_value > std::numeric_limits<T>::max()) return std::unexpected(invalid_value(v, expected));
    return static_cast<T>(v.uint_value);
  }
  if (v.kind == JsonValue::Kind::Int) return std::unexpected(invalid_value(v, expected));
  return std::unexpected(invalid_type(v, expected));
}

}  // namespace

std::expected<std::uint32_t, std::string> json_u32(const JsonValue& v) {
  return json_unsigned<std::uint32_t>(v, "u32");
}

std::expected<std::uint64_t, std::string> json_u64(const JsonValue& v) {
  return json_unsigned<std::uint64_t>(v, "u64");
}

// Accepts integers as well as floats, so 10 and 10.0 both give 10.0.
std::expected<double, std::string> json_f64(const JsonValue& v) {
  if (v.is_number()) return v.as_double();
  return std::unexpected(invalid_type(v, "f64"));
}

std::expected<bool, std::string> json_bool(const JsonValue& v) {
  if (v.kind == JsonValue::Kind::Bool) return v.boolean;
  return std::unexpected(invalid_type(v, "a boolean"));
}

std::expected<std::string, std::string> json_string(const JsonValue& v) {
  if (v.kind == JsonValue::Kind::String) return v.text;
  return std::unexpected(invalid_type(v, "a string"));
}

// Only an explicit null gives nothing; an empty string stays a string, and other kinds fail with
// json_string's "expected a string" text.
std::expected<std::optional<std::string>, std::string> json_optional_string(const JsonValue& v) {
  if (v.is_null()) return std::nullopt;
  return json_string(v);
}

}  // namespace kv
