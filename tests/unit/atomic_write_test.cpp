/*
 * Checks that a file is replaced as a whole or not at all, looking at contents and mode, at a link
 * in the target's place and at failed writes. Counting the folder's entries afterwards shows
 * whether a temporary file stayed behind.
 */
#include "engine/base/atomic_write.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

std::size_t entries(const fs::path& folder) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(AtomicWrite, CreatesAndReplacesWithExactMode) {
  test::TempDir dir;
  fs::path file = dir.path() / "secrets.json";
  ASSERT_TRUE(write_file_atomically(file, "{\"a\":1}", 0600).has_value());
  EXPECT_EQ(test::read_file(file), "{\"a\":1}");
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  // The mask drops the file type bits that stat puts in the same field.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The mode comes from the new call and is not inherited from the file being replaced.
  ASSERT_TRUE(write_file_atomically(file, "", 0644).has_value());
  EXPECT_EQ(test::read_file(file), "");
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(entries(dir.path()), 1u);  // no temporary file left over
}

TEST(AtomicWrite, ALinkInPlaceOfTheFileIsReplacedNotWrittenThrough) {
  test::TempDir dir;
  const fs::path victim = dir.path() / "victim";
  test::write_file(victim, "untouched");
  fs::create_symlink(victim, dir.path() / "secrets.json");
  ASSERT_TRUE(write_file_atomically(dir.path() / "secrets.json", "{}", 0600).has_value());
  EXPECT_EQ(test::read_file(victim), "untouched");
  EXPECT_FALSE(fs::is_symlink(dir.path() / "secrets.json"));
  EXPECT_EQ(test::read_file(dir.path() / "secrets.json"), "{}");
  // The victim and the new file, nothing else.
  EXPECT_EQ(entries(dir.path()), 2u);
}

TEST(AtomicWrite, FailuresLeaveNothingBehind) {
  test::TempDir dir;
  // The target is a non-empty folder: the final rename fails.
  fs::create_directories(dir.path() / "taken" / "inner");
  auto r = write_file_atomically(dir.path() / "taken", "x");
  ASSERT_FALSE(r.has_value());
  EXPECT_FALSE(r.error().empty());
  // Only the folder "taken" is left, so the temporary file was removed after the rename failed.
  EXPECT_EQ(entries(dir.path()), 1u);
  EXPECT_TRUE(fs::is_directory(dir.path() / "taken" / "inner"));

  // Parent folders are not created; the error is the system's own text.
  auto missing = write_file_atomically(dir.path() / "no" / "such" / "file.json", "x");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "No such file or directory");
}

}  // namespace
}  // namespace kv
