/*
 * Parses JSON text through nlohmann's parser with a callback that watches the keys, and words type
 * errors for callers. Exceptions raised during the parse come back as error text. is_u64 and
 * is_u32 test a parsed value before it is converted, and invalid_type builds its message with
 * kind_name.
 */
#include "desktop/chat/chat_json.h"

#include <limits>
#include <set>
#include <vector>

#include <fmt/format.h>

namespace kv::chat_json {

namespace {

// Thrown out of the parser callback to end the parse at once; returning false there would only
// drop a value and carry on.
struct DuplicateKey {
  std::string key;
};

}  // namespace

std::expected<json, std::string> parse(std::string_view text) {
  // One set of keys per object still open, innermost last: {"a":{"a":1}} passes, while
  // {"a":1,"a":2} fails at the second "a".
  std::vector<std::set<std::string>> open_objects;
  json::parser_callback_t check = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        open_objects.emplace_back();
        break;
      case json::parse_event_t::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      case json::parse_event_t::key:
        if (!open_objects.empty() && !open_objects.back().insert(parsed.get<std::string>()).second)
          throw DuplicateKey{parsed.get<std::string>()};
        break;
      default:
        break;
    }
    return true;
  };
  try {
    return json::parse(text.begin(), text.end(), check);
  } catch (const DuplicateKey& dup) {
    return std::unexpected(fmt::format("duplicate field `{}`", dup.key));
  } catch (const json::exception& e) {
    return std::unexpected(std::string(e.what()));
  } catch (...) {
    return std::unexpected(std::string("unreadable JSON"));
  }
}

std::string_view kind_name(const json& value) {
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::object: return "map";
    case json::value_t::array: return "sequence";
    case json::value_t::string: return "string";
    case json::value_t::boolean: return "boolean";
    case json::value_t::number_integer: return "integer";
    case json::value_t::number_unsigned: return "integer";
    case json::value_t::number_float: return "floating point";
    default: return "value";
  }
}

// The parser stores non-negative integers as unsigned, so 5 passes while -1, 5.0 and a number too
// large for 64 bits do not.
bool is_u64(const json& value) { return value.is_number_unsigned(); }

// The kind is tested first, then the range: 4294967295 passes and 4294967296 does not.
bool is_u32(const json& value) {
  return value.is_number_unsigned() && value.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max();
}

std::string invalid_type(const json& value, std::string_view expected, std::string_view where) {
  return fmt::format("invalid type: {}, expected {} at `{}`", kind_name(value), expected, where);
}

}  // namespace kv::chat_json
