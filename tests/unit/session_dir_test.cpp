// The session folder in the temporary folder.
#include "engine/capture/session_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "engine/base/temp_name.h"
#include "support/temp_home.h"

namespace kv {
namespace {

TEST(SessionDir, AFreshPrivateFolderOfItsOwnForEverySession) {
  test::TempDir tmp;
  // Set before the first call, so that the session folders are made inside the test's own folder.
  test::ScopedEnv env("TMPDIR", tmp.path().string());

  auto first = make_session_dir();
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->parent_path(), tmp.path());
  const std::string name = first->filename().string();
  const auto read = parse_temp_name(name);
  ASSERT_TRUE(read) << name;
  EXPECT_EQ(read->maker, ::getpid());
  struct stat st {};
  // lstat does not follow links, so a link to a folder would fail the check below.
  ASSERT_EQ(::lstat(first->c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  auto next = make_session_dir();
  ASSERT_TRUE(next);
  EXPECT_NE(*next, *first);

  auto run = make_run_dir(*next, 1);
  ASSERT_TRUE(run);
  EXPECT_EQ(*run, *next / "run1");
  // A run number can be used once per session folder: an existing folder is an error, not reused.
  EXPECT_FALSE(make_run_dir(*next, 1));
  // A link planted where a run folder goes is refused, never followed.
  const std::filesystem::path target = tmp.path() / "target";
  // The target does not exist, so if creation followed the link, the folder would appear there and
  // the last check would catch it.
  std::filesystem::create_symlink(target, *next / "run2");
  auto planted = make_run_dir(*next, 2);
  ASSERT_FALSE(planted);
  EXPECT_EQ(planted.error(), "File exists");
  EXPECT_FALSE(std::filesystem::exists(target));
}

}  // namespace
}  // namespace kv
