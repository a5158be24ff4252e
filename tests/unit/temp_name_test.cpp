// The one form of temporary name: made fresh and private, and read back by
// the one parser.
#include "engine/base/temp_name.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

// Uses lstat so that a symbolic link would show as a link and not as its target. The result holds
// both the file type and the permission bits, so callers mask it or use the S_IS macros.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode;
}

// Makes names in all three ways, then feeds them to parse_temp_name, so the makers and the parser
// cannot drift apart unnoticed.
TEST(TempName, MadeFreshPrivateAndReadBack) {
  test::TempDir dir;
  const std::string start = fmt::format(".kestravo-save-{}-", ::getpid());

  auto first = make_temp_file(dir.path(), "save", ".settings.json");
  ASSERT_TRUE(first) << first.error();
  auto second = make_temp_file(dir.path(), "save", ".settings.json");
  ASSERT_TRUE(second) << second.error();
  EXPECT_NE(first->path, second->path);
  EXPECT_EQ(first->path.parent_path(), dir.path());
  const std::string name = first->path.filename().string();
  EXPECT_TRUE(name.starts_with(start) && name.ends_with(".settings.json")) << name;
  // Six is the length of the unique part between the fixed start and the tail.
  EXPECT_EQ(name.size(), start.size() + 6 + std::string_view(".settings.json").size());
  EXPECT_TRUE(S_ISREG(mode_of(first->path)));
  // The mask 07777 also covers the set-id and sticky bits, so none of those may be set either.
  EXPECT_EQ(mode_of(first->path) & 07777, 0600u);
  EXPECT_TRUE(first->fd);
  // Close-on-exec keeps the open file from leaking into programs this process starts.
  EXPECT_EQ(::fcntl(first->fd.get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);

  auto folder = make_temp_folder(dir.path(), "work");
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_TRUE(S_ISDIR(mode_of(*folder)));
  EXPECT_EQ(mode_of(*folder) & 07777, 0700u);

  // This one only gives a name and creates nothing, leaving the file to the tool. Two calls must
  // still differ, though no file on disk marks the first name as taken.
  const fs::path for_tool = temp_path_for_tool(dir.path(), "output", ".mp4");
  EXPECT_NE(for_tool, temp_path_for_tool(dir.path(), "output", ".mp4"));
  EXPECT_FALSE(fs::exists(for_tool));

  // The role is the only part expected to vary here; the maker is this process for all three.
  const std::pair<fs::path, std::string_view> made[] = {{first->path, "save"}, {*folder, "work"}, {for_tool, "output"}};
  for (const auto& [path, role] : made) {
    const std::string name = path.filename().string();
    const auto read = parse_temp_name(name);
    ASSERT_TRUE(read) << path;
    EXPECT_EQ(read->role, role);
    EXPECT_EQ(read->maker, ::getpid());
  }
}

// A role is one or more lower-case letters, and a tail is empty or a dot with something after it.
// A dash or digit in the role would blur where the role ends and the process id begins.
TEST(TempName, ARoleOrTailOutsideTheFormIsRefusedAndNothingMade) {
  test::TempDir dir;
  for (const auto& [role, tail] : {std::pair<std::string_view, std::string_view>{"", ""},
                                   {"Save", ""},
                                   {"save-me", ""},
                                   {"s4ve", ""},
                                   {"save", "json"},
                                   {"save", "."}}) {
    auto file = make_temp_file(dir.path(), role, tail);
    ASSERT_FALSE(file) << role << tail;
    EXPECT_EQ(file.error(), "Invalid argument");
  }
  EXPECT_EQ(make_temp_folder(dir.path(), "Work").error(), "Invalid argument");
  // The refusal comes before anything touches the disk, so no half-made file is left.
  EXPECT_TRUE(fs::is_empty(dir.path()));
  EXPECT_EQ(make_temp_folder(dir.path() / "missing", "work").error(), "No such file or directory");
}

// The unique part may be of any length from one character, as "0" and "12345678" show, but holds
// letters and digits only. The process id must be positive, without a leading zero, and at most
// 2147483647.
TEST(TempName, OnlyNamesOfTheFormAreRead) {
  const struct {
    std::string name;
    std::optional<std::pair<std::string_view, pid_t>> read;
  } cases[] = {
      {".kestravo-save-123-Ab12Cd.settings.json", {{"save", 123}}},
      {".kestravo-work-9-Ab12Cd", {{"work", 9}}},
      {".kestravo-output-77-0.mp4", {{"output", 77}}},
      {".kestravo-output-77-12345678.jpg", {{"output", 77}}},
      {".kestravo-v-2147483647-zzzzzz.mp4", {{"v", 2147483647}}},
      {".kestravo-save-123-Ab12Cd.", std::nullopt},   // a tail is more than a dot
      {".kestravo-save-123-Ab12Cd-x", std::nullopt},  // nor anything but a dot first
      {".kestravo-save-123-", std::nullopt},          // no unique part
      {".kestravo-save-123", std::nullopt},
      {".kestravo-save-0123-Ab12Cd", std::nullopt},  // a leading zero
      {".kestravo-save-0-Ab12Cd", std::nullopt},
      {".kestravo-save--1-Ab12Cd", std::nullopt},
      {".kestravo-save-2147483648-Ab12Cd", std::nullopt},  // beyond pid_t
      {".kestravo--123-Ab12Cd", std::nullopt},             // no role
      {".kestravo-Save-123-Ab12Cd", std::nullopt},
      {".kestravo-123-0.mp4", std::nullopt},       // an older form, read elsewhere
      {"kestravo-save-123-Ab12Cd", std::nullopt},  // not hidden
      {".kestravo-save-123-Ab_2Cd", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto read = parse_temp_name(c.name);
    ASSERT_EQ(read.has_value(), c.read.has_value()) << c.name;
    // A refused name has no role or maker to compare, and reading them from an empty optional
    // would be undefined.
    if (!read) continue;
    EXPECT_EQ(read->role, c.read->first) << c.name;
    EXPECT_EQ(read->maker, c.read->second) << c.name;
  }
}

}  // namespace
}  // namespace kv
