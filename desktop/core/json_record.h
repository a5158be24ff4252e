#pragma once
// Reading one of our records (settings, a profile, the brand, the music
// choice, suggested copy) out of a strict JSON value with the rule they all
// share: an object gives the fields by name (other keys ignored, any key given
// twice refused), a sequence gives them in their declared order. The texts
// are the same for every record:
//   "duplicate field in struct {Name}"
//   "invalid length {n}, expected struct {Name} with {N} elements"
//   "missing field `{field}`"  (only where every field is required)
//   "invalid type: {what}, expected struct {Name}"
// Pure; any thread.
#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "desktop/core/json_reader.h"

namespace kv {

struct RecordShape {
  std::string_view name;                     // "Settings": the record in error texts
  std::span<const std::string_view> fields;  // in declared order
  bool all_required = false;                 // else a field may be left out (an object) or cut off (a sequence)
};

// Reads `value` into `record` (which holds the defaults) field by field in
// the order they come: `read_field(record, index, field_value)` sets the
// field with that index in `shape.fields` or gives an error text, which then
// is the answer.
template <class Record, class ReadField>
std::expected<Record, std::string> read_record(const JsonValue& value, const RecordShape& shape, ReadField read_field,
                                               Record record = {}) {
  const std::size_t count = shape.fields.size();
  if (value.is_object()) {
    if (value.has_duplicate_keys()) return std::unexpected(fmt::format("duplicate field in struct {}", shape.name));
    std::vector<bool> seen(count, false);
    for (const JsonMember& member : value.members) {
      std::size_t index = 0;
      while (index < count && shape.fields[index] != member.key) ++index;
      if (index == count) continue;
      if (auto read = read_field(record, index, member.value); !read) return std::unexpected(read.error());
      seen[index] = true;
    }
    if (shape.all_required)
      for (std::size_t i = 0; i < count; ++i)
        if (!seen[i]) return std::unexpected(fmt::format("missing field `{}`", shape.fields[i]));
    return record;
  }
  if (value.is_array()) {
    const std::size_t given = value.items.size();
    if (given > count || (shape.all_required && given != count))
      return std::unexpected(
          fmt::format("invalid length {}, expected struct {} with {} elements", given, shape.name, count));
    for (std::size_t i = 0; i < given; ++i)
      if (auto read = read_field(record, i, value.items[i]); !read) return std::unexpected(read.error());
    return record;
  }
  return std::unexpected(invalid_type(value, fmt::format("struct {}", shape.name)));
}

// Puts a value read by one of the typed readers into its field, or passes
// the reader's error on.
template <class T>
std::expected<void, std::string> assign_read(T& field, std::expected<T, std::string> read) {
  if (!read) return std::unexpected(std::move(read.error()));
  field = std::move(*read);
  return {};
}

// A sequence whose items `read_item` reads ("invalid type: map, expected a
// sequence"); the first item's error is the answer.
template <class ReadItem>
auto read_sequence(const JsonValue& value, ReadItem read_item)
    -> std::expected<std::vector<typename std::invoke_result_t<ReadItem, const JsonValue&>::value_type>, std::string> {
  using Item = typename std::invoke_result_t<ReadItem, const JsonValue&>::value_type;
  if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
  std::vector<Item> items;
  items.reserve(value.items.size());
  for (const JsonValue& item : value.items) {
    auto read = read_item(item);
    if (!read) return std::unexpected(std::move(read.error()));
    items.push_back(std::move(*read));
  }
  return items;
}

}  // namespace kv
