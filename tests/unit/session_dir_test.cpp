// The session folder in the temporary folder.
#include "engine/capture/session_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace kv {
namespace {

std::uint64_t counter_of(const std::filesystem::path& dir) {
  std::string name = dir.filename().string();
  return std::stoull(name.substr(name.rfind('-') + 1));
}

TEST(SessionDir, PrivateFolderNamedByPidAndCounterRefusesAnythingPlanted) {
  test::TempDir tmp;
  test::ScopedEnv env("TMPDIR", tmp.path().string());

  auto first = make_session_dir();
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->parent_path(), tmp.path());
  std::uint64_t n = counter_of(*first);
  EXPECT_EQ(first->filename(), fmt::format("kestravo-{}-{}", ::getpid(), n));
  struct stat st {};
  ASSERT_EQ(::lstat(first->c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Someone plants a symbolic link where the next session folder will be: the
  // start fails, uses up its number, and nothing is made at the link's target.
  std::filesystem::path target = tmp.path() / "target";
  std::filesystem::create_symlink(target, tmp.path() / fmt::format("kestravo-{}-{}", ::getpid(), n + 1));
  auto planted = make_session_dir();
  ASSERT_FALSE(planted);
  EXPECT_EQ(planted.error(), "File exists");
  EXPECT_FALSE(std::filesystem::exists(target));

  auto next = make_session_dir();
  ASSERT_TRUE(next);
  EXPECT_EQ(counter_of(*next), n + 2);

  auto run = make_run_dir(*next, 1);
  ASSERT_TRUE(run);
  EXPECT_EQ(*run, *next / "run1");
  EXPECT_FALSE(make_run_dir(*next, 1));
}

}  // namespace
}  // namespace kv
