// The page's typed map of commands (web/src/lib/commands.ts) and the native
// command table name the same commands: a command renamed or added on one
// side only would compile on both and fail only when a user presses its
// button ("Command ... not found").
#include <algorithm>
#include <regex>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "desktop/commands/dispatch.h"
#include "support/temp_home.h"

namespace kv {
namespace {

// The members of `export interface Commands { ... }`: its lines indented by
// exactly two spaces that start with a name and a colon.
std::set<std::string> page_command_names() {
  const std::string source = test::read_file(std::string(KV_SOURCE_DIR) + "/web/src/lib/commands.ts");
  const std::size_t begin = source.find("export interface Commands {");
  const std::size_t end = source.find("\n}", begin);
  if (begin == std::string::npos || end == std::string::npos) return {};
  const std::string body = source.substr(begin, end - begin);
  const std::regex member(R"(\n  ([a-z][a-z0-9_]*): )");
  std::set<std::string> names;
  for (auto it = std::sregex_iterator(body.begin(), body.end(), member); it != std::sregex_iterator(); ++it)
    names.insert((*it)[1].str());
  return names;
}

TEST(PageCommandMap, NamesEveryNativeCommandButTheTwoThePageNeverCalls) {
  const std::set<std::string> page = page_command_names();
  ASSERT_GT(page.size(), 50u) << "the command map was not found in web/src/lib/commands.ts";

  // The clips folder and a TikTok post's status are asked for by assistants only.
  const std::set<std::string> native_only = {"get_clips_dir", "tiktok_status"};
  std::set<std::string> native;
  for (std::string_view name : command_names())
    if (!native_only.contains(std::string(name))) native.insert(std::string(name));

  std::vector<std::string> page_only, table_only;
  std::ranges::set_difference(page, native, std::back_inserter(page_only));
  std::ranges::set_difference(native, page, std::back_inserter(table_only));
  EXPECT_EQ(page_only, std::vector<std::string>()) << "in the page's map but not in the native table";
  EXPECT_EQ(table_only, std::vector<std::string>()) << "in the native table but not in the page's map";
  for (const std::string& name : native_only)
    EXPECT_NE(std::ranges::find(command_names(), name), command_names().end()) << name << " left the native table";
}

}  // namespace
}  // namespace kv
