// What a killed run leaves behind, removed at the next start: only entries of
// the exact name form whose maker is gone, owned by this user, of the right
// kind; never a live run's, another user's, a link or anything else.
#include "engine/base/leftovers.h"

#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "desktop/core/paths.h"
#include "desktop/settings.h"
#include "desktop/startup.h"
#include "desktop/updates/updater.h"
#include "engine/base/atomic_write.h"
#include "engine/capture/session_dir.h"
#include "support/temp_home.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

// A process id no process can have: one above the system's limit.
pid_t gone_pid() {
  std::ifstream in("/proc/sys/kernel/pid_max");
  long max = 0;
  in >> max;
  return static_cast<pid_t>(max > 0 ? max + 1 : 4194305);
}

enum class Make { folder, file, link };

struct Entry {
  std::string name;
  Make make;
  bool removed;
};

void make(const fs::path& path, Make what) {
  switch (what) {
    case Make::folder:
      fs::create_directories(path / "run1");
      test::write_file(path / "seg_000000.ts", "minutes of video");
      test::write_file(path / "run1" / "seg_000000.ts", "more video");
      break;
    case Make::file:
      test::write_file(path, "{\"bufferMinutes\":");
      break;
    case Make::link:
      fs::create_directory(path.parent_path() / "target");
      fs::create_directory_symlink(path.parent_path() / "target", path);
      break;
  }
}

void check(const fs::path& place, const std::vector<Entry>& entries) {
  for (const auto& e : entries) {
    const bool there = fs::exists(fs::symlink_status(place / e.name));
    EXPECT_EQ(there, !e.removed) << e.name;
  }
}

TEST(Leftovers, OnlyWhatADeadRunOfOursLeftIsRemoved) {
  test::TempHome home;
  test::TempDir temp, clips, install_parent;
  test::ScopedEnv tmpdir("TMPDIR", temp.path().string());
  const pid_t gone = gone_pid();
  const pid_t self = ::getpid();
  const pid_t parent = ::getppid();  // a running process
  ASSERT_FALSE(process_is_running(gone));

  const std::vector<Entry> session_folders = {
      {fmt::format("kestravo-{}-0", gone), Make::folder, true},
      {fmt::format("kestravo-{}-17", gone), Make::folder, true},
      {fmt::format("kestravo-{}-0", self), Make::folder, false},    // this run's own
      {fmt::format("kestravo-{}-0", parent), Make::folder, false},  // a live run's
      {fmt::format("kestravo-{}-1", gone), Make::link, false},      // a link is never followed nor taken
      {fmt::format("kestravo-{}-2", gone), Make::file, false},      // not a folder
      {fmt::format("kestravo-{}", gone), Make::folder, false},
      {fmt::format("kestravo-{}-3x", gone), Make::folder, false},
      {fmt::format("kestravo-0{}-3", gone), Make::folder, false},
      {fmt::format("kestravo-{}-", gone), Make::folder, false},
      {fmt::format("kv-tools-{}-3", gone), Make::folder, false},
  };
  const std::vector<Entry> data_files = {
      {fmt::format(".settings.json.tmp-{}-a1B2c3", gone), Make::file, true},
      {fmt::format(".mcp.json.tmp-{}-ZZZZZZ", gone), Make::file, true},
      {fmt::format(".settings.json.tmp-{}-a1B2c3", self), Make::file, false},  // a save under way
      {fmt::format(".settings.json.tmp-{}-a1B2c", gone), Make::file, false},
      {fmt::format("settings.json.tmp-{}-a1B2c3", gone), Make::file, false},
      {fmt::format(".settings.json.tmp-{}-a1B2c3", gone) + "x", Make::file, false},
      {"settings.json", Make::file, false},
  };
  const std::vector<Entry> clip_files = {
      {fmt::format(".kestravo-{}-0.mp4", gone), Make::file, true},
      {fmt::format(".kestravo-{}-12.jpg", gone), Make::file, true},
      {fmt::format(".kestravo-{}-0.mp4", self), Make::file, false},    // a cut under way
      {fmt::format(".kestravo-{}-0.mp4", parent), Make::file, false},  // a live run's
      {fmt::format(".kestravo-{}-1.mp4", gone), Make::folder, false},  // not a file
      {fmt::format(".kestravo-{}-1", gone), Make::file, false},
      {fmt::format(".kestravo-{}-1.", gone), Make::file, false},
      {fmt::format(".kestravo-{}-1.mp4.part", gone), Make::file, false},
      {fmt::format("kestravo-{}-1.mp4", gone), Make::file, false},
      {fmt::format(".kestravo-v-{}-1.mp4", gone), Make::file, false},
      {"clip_1_30s.mp4", Make::file, false},
  };
  const std::vector<Entry> client_clip_files = {
      {fmt::format(".kestravo-{}-3.mp4", gone), Make::file, true},
      {"clip_2_30s.mp4", Make::file, false},
  };
  const std::vector<Entry> staging_folders = {
      {fmt::format(".kestravo-update-{}-Q1w2E3", gone), Make::folder, true},
      {fmt::format(".kestravo-update-{}-Q1w2E3", self), Make::folder, false},  // an update under way
      {fmt::format("kestravo-update-{}-Q1w2E3", gone), Make::folder, false},
      {"kestravo", Make::folder, false},  // the install folder itself
  };
  const fs::path client = clips.path() / "Clientes" / "Ana";
  fs::create_directories(client);
  for (const auto& e : session_folders) make(temp.path() / e.name, e.make);
  for (const auto& e : data_files) make(app_data_dir() / e.name, e.make);
  for (const auto& e : clip_files) make(clips.path() / e.name, e.make);
  for (const auto& e : client_clip_files) make(client / e.name, e.make);
  for (const auto& e : staging_folders) make(install_parent.path() / e.name, e.make);

  LeftoverPlaces places = leftover_places(clips.path());
  EXPECT_EQ(places.temp, temp.path());
  EXPECT_EQ(places.data, app_data_dir());
  places.install_parent = install_parent.path();  // not the folder of the test's executable
  remove_crash_leftovers(places);
  check(temp.path(), session_folders);
  check(app_data_dir(), data_files);
  check(clips.path(), clip_files);
  check(client, client_clip_files);
  check(install_parent.path(), staging_folders);
  EXPECT_TRUE(fs::is_directory(temp.path() / "target")) << "a link's target is left alone";
}

TEST(Leftovers, AnUpdateThatStoppedBetweenItsRenamesKeepsTheOldInstallation) {
  // Without an atomic exchange the old installation is moved into the
  // staging folder before the new one takes its place; a kill in between
  // leaves it as the only copy.
  test::TempDir install_parent;
  const fs::path staging = install_parent.path() / fmt::format(".kestravo-update-{}-Q1w2E3", gone_pid());
  fs::create_directories(staging / "previous");
  fs::create_directories(staging / "new");
  test::write_file(staging / "previous" / "kestravo", "the old executable");
  remove_update_leftovers(install_parent.path());
  EXPECT_EQ(test::read_file(staging / "previous" / "kestravo"), "the old executable");
}

TEST(Leftovers, AnotherUsersFolderIsNeverTouched) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user";
  test::TempDir temp;
  const fs::path theirs = temp.path() / fmt::format("kestravo-{}-0", gone_pid());
  make(theirs, Make::folder);
  ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  EXPECT_EQ(remove_leftovers(temp.path(), LeftoverKind::folder, session_dir_owner), 0u);
  EXPECT_TRUE(fs::is_directory(theirs));
}

TEST(Leftovers, TheNamesMadeAreTheNamesRecognised) {
  // A session folder, an atomic write's temporary file and an update's
  // staging folder of this process carry its id where the cleanup reads it.
  test::TempDir temp;
  test::ScopedEnv tmpdir("TMPDIR", temp.path().string());
  auto session = make_session_dir();
  ASSERT_TRUE(session) << session.error();
  EXPECT_EQ(session_dir_owner(session->filename().string()), ::getpid());
  EXPECT_EQ(atomic_temp_owner(fmt::format(".settings.json.tmp-{}-Ab12Cd", ::getpid())), ::getpid());
  EXPECT_EQ(update_staging_owner(fmt::format("{}{}-Ab12Cd", kUpdateStagingPrefix, ::getpid())), ::getpid());
}

}  // namespace
}  // namespace kv
