// The private work folder guard: unique, owner-only, removed whole.
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine/base/files.h"
#include "support/temp_home.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

TEST(TempFolder, PrivateUniqueAndRemovedWithItsContents) {
  test::TempDir parent;
  // Kept outside the inner scope so that the path can still be checked once the guards are gone.
  fs::path first_path;
  {
    auto first = TempFolder::create(parent.path(), "job");
    ASSERT_TRUE(first) << first.error();
    auto second = TempFolder::create(parent.path(), "job");
    ASSERT_TRUE(second) << second.error();
    first_path = first->path();
    EXPECT_NE(first->path(), second->path());
    EXPECT_EQ(first->path().parent_path(), parent.path());
    // The name carries the process id, then six characters that make it unique; the size check
    // below counts them.
    const std::string start = fmt::format(".kestravo-job-{}-", ::getpid());
    EXPECT_TRUE(first->path().filename().string().starts_with(start)) << first->path();
    EXPECT_EQ(first->path().filename().string().size(), start.size() + 6);
    // Masking with perms::all leaves out the file type, so this compares permission bits alone:
    // the owner has all, others none.
    EXPECT_EQ(fs::status(first->path()).permissions() & fs::perms::all, fs::perms::owner_all);
    fs::create_directories(first->path() / "inner");
    test::write_file(first->path() / "inner" / "a.png", "x");
    // Moving hands the removal over: the moved-from guard removes nothing.
    TempFolder moved(std::move(*first));
    EXPECT_TRUE(fs::exists(moved.path() / "inner" / "a.png"));
  }
  EXPECT_FALSE(fs::exists(first_path));
  // An empty parent shows that the second folder went too, and that the nested file did not stop
  // the removal of the first.
  EXPECT_TRUE(fs::is_empty(parent.path()));
}

// Only the last folder is made, so a missing parent is an error.
TEST(TempFolder, MissingParentIsTheSystemsText) {
  test::TempDir parent;
  auto made = TempFolder::create(parent.path() / "missing", "job");
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), "No such file or directory");
}

}  // namespace
}  // namespace kv
