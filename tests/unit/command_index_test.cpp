#include "desktop/commands/command_index.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/commands/dispatch.h"

namespace kv {
namespace {

// A name made of `length` bytes that no command has: every byte but the last
// taken from a real name where one is long enough, so near misses are tried.
std::string near_miss(std::span<const std::string_view> names, std::size_t length) {
  for (std::string_view name : names) {
    if (name.size() >= length && length > 0) {
      std::string miss(name.substr(0, length));
      miss.back() = miss.back() == 'x' ? 'y' : 'x';
      return miss;
    }
  }
  return std::string(length, 'q');
}

TEST(CommandIndex, FindsEveryNameOfTheTableAndNoOtherOfAnyLength) {
  const std::span<const std::string_view> names = command_names();
  const CommandIndex index(names);
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(index.find(names[i]), i) << names[i];

  for (std::size_t length = 0; length <= 64; ++length) {
    const std::string miss = near_miss(names, length);
    const bool is_a_command = std::ranges::find(names, std::string_view(miss)) != names.end();
    if (!is_a_command) {
      EXPECT_EQ(index.find(miss), std::nullopt) << length;
    }
    EXPECT_EQ(index.find(std::string(length, 'a')), std::nullopt) << length;
  }
  // A real name with one more byte, or cut short, or carrying a NUL, is no command.
  EXPECT_EQ(index.find("app_versionx"), std::nullopt);
  EXPECT_EQ(index.find("app_versio"), std::nullopt);
  EXPECT_EQ(index.find(std::string_view("app_version\0junk", 16)), std::nullopt);
}

TEST(CommandIndex, LongAndShortNamesAddedToATableAreFound) {
  std::vector<std::string_view> names(command_names().begin(), command_names().end());
  const std::string_view long_name = "a_command_of_24_bytes_xx";  // longer than any name today
  const std::string_view short_name = "ab";
  ASSERT_EQ(long_name.size(), 24u);
  names.push_back(long_name);
  names.push_back(short_name);
  const CommandIndex index(names);
  EXPECT_EQ(index.find(long_name), names.size() - 2);
  EXPECT_EQ(index.find(short_name), names.size() - 1);
  EXPECT_EQ(index.find("start_stream"), 0u);
}

}  // namespace
}  // namespace kv
