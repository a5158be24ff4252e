/*
 * Sorts the names once with their table positions, so that find is a binary search.
 */
#include "desktop/commands/command_index.h"

#include <algorithm>

namespace kv {

CommandIndex::CommandIndex(std::span<const std::string_view> names) {
  sorted_.reserve(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) sorted_.emplace_back(names[i], i);
  // Pairs sort by name, then position, so a repeated name finds its lowest position.
  std::ranges::sort(sorted_);
}

std::optional<std::size_t> CommandIndex::find(std::string_view name) const {
  const auto at = std::ranges::lower_bound(sorted_, name, {}, &std::pair<std::string_view, std::size_t>::first);
  if (at == sorted_.end() || at->first != name) return std::nullopt;
  return at->second;
}

}  // namespace kv
