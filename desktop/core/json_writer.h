#pragma once
// The one JSON text writer of the application. It writes straight into a
// growing byte buffer, in two layouts:
//   - compact: no white space at all (command replies, event payloads, the
//     secrets file);
//   - pretty: one member or element per line, two spaces per level, ": "
//     between key and value, "{}" / "[]" when empty, no final line break
//     (settings.json, brand.json, music.json).
// Text values are escaped as: \" \\ \b \t \n \f \r, other characters below
// U+0020 as \u00xx (lower-case hex); "/" and non-ASCII bytes are unchanged.
// Floats are the shortest text that reads back to the same value, always with
// a fraction or an exponent (30.0, 2.5, 1e20); NaN and infinities are null.
// Pure functions and a stack-bound writer: no locks, no shared state.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/base/utf8.h"

namespace kv {

// A path as text for the front end: its bytes through lossy_utf8.
std::string path_text(const std::filesystem::path& path);

// The float rule above; "null" for NaN and infinities.
std::string format_f64(double value);
// `text` as one JSON string, appended to `out`.
void append_json_string(std::string& out, std::string_view text);

class JsonWriter {
 public:
  enum class Style { Compact, Pretty };
  explicit JsonWriter(std::string& out, Style style = Style::Compact) : out_(out), style_(style) {}

  JsonWriter& begin_object();
  JsonWriter& end_object();
  JsonWriter& begin_array();
  JsonWriter& end_array();
  // The key of the next member; must be followed by exactly one value.
  JsonWriter& key(std::string_view name);

  JsonWriter& string(std::string_view text);
  JsonWriter& path(const std::filesystem::path& path);  // lossy text
  JsonWriter& boolean(bool value);
  JsonWriter& uint(std::uint64_t value);
  JsonWriter& integer(std::int64_t value);
  JsonWriter& number(double value);  // null when not finite
  JsonWriter& null();

  // Optional values: null when absent.
  JsonWriter& opt_string(const std::optional<std::string>& text);
  JsonWriter& opt_path(const std::optional<std::filesystem::path>& path);
  JsonWriter& opt_number(const std::optional<double>& value);

  // A whole JSON value (objects in the value's own key order, which for
  // nlohmann::json is sorted byte by byte). Floats follow the rule above.
  JsonWriter& value(const nlohmann::json& value);
  JsonWriter& value(const nlohmann::ordered_json& value);

 private:
  template <class Json>
  JsonWriter& write_value(const Json& value);
  void before_value();
  void newline_indent(std::size_t depth);
  void close(char bracket);

  struct Level {
    bool object;
    std::size_t count = 0;
  };
  std::string& out_;
  Style style_;
  std::vector<Level> levels_;
  bool after_key_ = false;
};

// Whole values as text.
std::string to_compact_json(const nlohmann::json& value);
std::string to_pretty_json(const nlohmann::json& value);

}  // namespace kv
