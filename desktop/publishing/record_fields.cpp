/*
 * Turns a JSON record into a list of pointers ordered like the caller's field names, so the caller
 * picks values by index and decides itself whether a nullptr is an error. The pointers lead into
 * the JSON value passed in, which must outlive them.
 */
#include "desktop/publishing/record_fields.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

namespace kv {

std::string missing_field(std::string_view name) { return fmt::format("missing field `{}`", name); }

std::expected<std::vector<const JsonValue*>, std::string> record_fields(const JsonValue& value,
                                                                        std::string_view record,
                                                                        std::initializer_list<std::string_view> fields) {
  std::vector<const JsonValue*> found(fields.size(), nullptr);
  if (value.is_object()) {
    for (const JsonMember& member : value.members) {
      const auto at = std::find(fields.begin(), fields.end(), member.key);
      if (at == fields.end()) continue;
      const auto index = static_cast<std::size_t>(at - fields.begin());
      // A filled slot means the key came twice. Keys outside the list were skipped above, so their
      // repeats are left to has_duplicate_keys_anywhere.
      if (found[index]) return std::unexpected(fmt::format("duplicate field `{}`", member.key));
      found[index] = &member.value;
    }
    return found;
  }
  if (value.is_array()) {
    // A shorter array passes and its last fields stay nullptr: two items for three names fill
    // slots 0 and 1.
    if (value.items.size() > fields.size())
      return std::unexpected(fmt::format("invalid length {}, expected fewer elements in array", value.items.size()));
    for (std::size_t i = 0; i < value.items.size(); ++i) found[i] = &value.items[i];
    return found;
  }
  return std::unexpected(invalid_type(value, fmt::format("struct {}", record)));
}

std::expected<std::int64_t, std::string> json_i64(const JsonValue& value) {
  if (value.kind == JsonValue::Kind::Int) return value.int_value;
  if (value.kind == JsonValue::Kind::Uint) {
    // Checked before the cast, which would turn 9223372036854775808, one above the largest i64,
    // into a negative number.
    if (value.uint_value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::unexpected(invalid_value(value, "i64"));
    return static_cast<std::int64_t>(value.uint_value);
  }
  return std::unexpected(invalid_type(value, "i64"));
}

bool has_duplicate_keys_anywhere(const JsonValue& value) {
  if (value.is_object()) {
    if (value.has_duplicate_keys()) return true;
    return std::ranges::any_of(value.members,
                               [](const JsonMember& member) { return has_duplicate_keys_anywhere(member.value); });
  }
  if (value.is_array()) return std::ranges::any_of(value.items, has_duplicate_keys_anywhere);
  return false;
}

}  // namespace kv
