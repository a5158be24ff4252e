#pragma once
// Finding a command by its exact name: a sorted index over a table of names,
// built once. Any thread once built.
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace kv {

class CommandIndex {
 public:
  // The names must outlive the index (the command table's static names).
  explicit CommandIndex(std::span<const std::string_view> names);
  // The position of `name` in the table given to the constructor, comparing
  // every byte (NUL bytes included); nothing for a name not in it.
  std::optional<std::size_t> find(std::string_view name) const;

 private:
  std::vector<std::pair<std::string_view, std::size_t>> sorted_;
};

}  // namespace kv
