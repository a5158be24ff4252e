// What a killed run leaves behind, removed at the next start: only entries
// named by the one temporary form (or a form an older version gave) whose
// maker is gone, owned by this user, of the right kind; never a live run's,
// another user's, a link or anything else.
#include "engine/base/leftovers.h"

#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop/clips/export_places.h"
#include "desktop/core/paths.h"
#include "desktop/startup.h"
#include "desktop/updates/updater.h"
#include "engine/base/files.h"
#include "engine/base/staged_copy.h"
#include "engine/base/temp_name.h"
#include "engine/capture/session_dir.h"
#include "engine/media/warm_ffmpeg.h"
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
      // Work folders of vertical renders and of transcripts.
      {fmt::format("kestravo-v-{}-clip_1_30s-Ab12Cd", gone), Make::folder, true},
      {fmt::format("kestravo-v-{}-a-b-c-Ab12Cd", gone), Make::folder, true},  // dashes in the stem
      {fmt::format("kestravo-copy-{}-Ab12Cd", gone), Make::folder, true},
      {fmt::format("kestravo-v-{}-clip-Ab12Cd", self), Make::folder, false},
      {fmt::format("kestravo-copy-{}-Ab12Cd", parent), Make::folder, false},
      {fmt::format("kestravo-v-{}-clip-Zz12Cd", gone), Make::link, false},
      {fmt::format("kestravo-copy-{}-Zz12Cd", gone), Make::link, false},
      {fmt::format("kestravo-copy-{}-Yy12Cd", gone), Make::file, false},
      {fmt::format("kestravo-v-{}--Ab12Cd", gone), Make::folder, false},  // no stem
      {fmt::format("kestravo-v-{}-clip-Ab12C", gone), Make::folder, false},
      {fmt::format("kestravo-v-{}-clip", gone), Make::folder, false},
      {fmt::format("kestravo-copy-{}-Ab12Cd-", gone), Make::folder, false},
      {"kestravo-copy-Ab12Cd", Make::folder, false},  // no maker in the name
      // The present form, whatever the role and of either kind.
      {fmt::format(".kestravo-session-{}-Ab12Cd", gone), Make::folder, true},
      {fmt::format(".kestravo-vertical-{}-Ab12Cd", gone), Make::folder, true},
      {fmt::format(".kestravo-transcript-{}-Ab12Cd", gone), Make::folder, true},
      {fmt::format(".kestravo-preview-{}-Ab12Cd.jpg", gone), Make::file, true},
      {fmt::format(".kestravo-session-{}-Ab12Cd", self), Make::folder, false},
      {fmt::format(".kestravo-session-{}-Zz12Cd", parent), Make::folder, false},
      {fmt::format(".kestravo-session-{}-Yy12Cd", gone), Make::link, false},
      {fmt::format(".kestravo-Session-{}-Ab12Cd", gone), Make::folder, false},  // a role is lowercase letters
      {fmt::format(".kestravo-session-0{}-Ab12Cd", gone), Make::folder, false},
      {fmt::format(".kestravo-session-{}-", gone), Make::folder, false},
      {fmt::format(".kestravo-session-{}-Ab12Cd.", gone), Make::folder, false},
      {fmt::format("kestravo-session-{}-Ab12Cd", gone), Make::folder, false},
      // An update's staging folder is left to the update's own sweep.
      {fmt::format(".kestravo-update-{}-Ab12Cd", gone), Make::folder, false},
  };
  const std::vector<Entry> data_files = {
      {fmt::format(".settings.json.tmp-{}-a1B2c3", gone), Make::file, true},
      {fmt::format(".mcp.json.tmp-{}-ZZZZZZ", gone), Make::file, true},
      {fmt::format(".settings.json.tmp-{}-a1B2c3", self), Make::file, false},  // a save under way
      {fmt::format(".settings.json.tmp-{}-a1B2c", gone), Make::file, false},
      {fmt::format("settings.json.tmp-{}-a1B2c3", gone), Make::file, false},
      {fmt::format(".settings.json.tmp-{}-a1B2c3", gone) + "x", Make::file, false},
      {"settings.json", Make::file, false},
      {fmt::format(".kestravo-save-{}-a1B2c3.settings.json", gone), Make::file, true},
      {fmt::format(".kestravo-save-{}-a1B2c3.mcp.json", self), Make::file, false},
      {"secrets.json.tmp", Make::file, false},  // no maker: the secrets store's next save takes it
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
      {fmt::format(".kestravo-v-{}-1.mp4", gone), Make::file, true},  // the present form
      {"clip_1_30s.mp4", Make::file, false},
      // A folder of the user's own that looks like an older version's session folder.
      {fmt::format("kestravo-{}-1", gone), Make::folder, false},
      // Verticals being encoded and the work folders of edits.
      {fmt::format(".kestravo-v-{}-Ab12Cd.mp4", gone), Make::file, true},
      {fmt::format(".kestravo-work-{}-Ab12Cd", gone), Make::folder, true},
      {fmt::format(".kestravo-v-{}-Ab12Cd.mp4", self), Make::file, false},
      {fmt::format(".kestravo-work-{}-Ab12Cd", parent), Make::folder, false},
      {fmt::format(".kestravo-work-{}-Zz12Cd", gone), Make::link, false},
      // The present form takes either kind and any extension: every such name is ours.
      {fmt::format(".kestravo-work-{}-Yy12Cd", gone), Make::file, true},
      {fmt::format(".kestravo-v-{}-Zz12Cd.mp4", gone), Make::folder, true},
      {fmt::format(".kestravo-v-{}-Ab12Cd.mkv", gone), Make::file, true},
      {fmt::format(".kestravo-output-{}-0.mp4", gone), Make::file, true},
      {fmt::format(".kestravo-output-{}-1.jpg", self), Make::file, false},
      {fmt::format(".kestravo-vertical-{}-Ab12Cd.mp4", gone), Make::file, true},
      {fmt::format("kestravo-work-{}-Ab12Cd", gone), Make::folder, false},
      {".kestravo-v-Ab12Cd.mp4", Make::file, false},
      {".kestravo-work-Ab12Cd", Make::folder, false},
  };
  const std::vector<Entry> client_clip_files = {
      {fmt::format(".kestravo-{}-3.mp4", gone), Make::file, true},
      {fmt::format(".kestravo-v-{}-Ab12Cd.mp4", gone), Make::file, true},
      {fmt::format(".kestravo-work-{}-Ab12Cd", gone), Make::folder, true},
      {"clip_2_30s.mp4", Make::file, false},
  };
  // The user's own brand and a client's.
  const std::vector<Entry> brand_files = {
      {fmt::format(".music.json.tmp-{}-Ab12Cd", gone), Make::file, true},
      {fmt::format(".kestravo-copy-{}-Ab12Cd", gone), Make::file, true},
      {fmt::format(".kestravo-song-{}-Ab12Cd", gone), Make::folder, true},
      {fmt::format(".kestravo-song-{}-Zz12Cd", self), Make::folder, false},  // a pick under way
      {fmt::format(".kestravo-copy-{}-Zz12Cd", parent), Make::file, false},
      {fmt::format(".kestravo-song-{}-Yy12Cd", gone), Make::link, false},
      {fmt::format(".kestravo-song-{}-Xx12Cd", gone), Make::file, true},    // either kind
      {fmt::format(".kestravo-copy-{}-Xx12Cd", gone), Make::folder, true},  // either kind
      {".kestravo-song-Ab12Cd", Make::folder, false},
      {"song.mp3", Make::file, false},
      {"music.json", Make::file, false},
  };
  const std::vector<Entry> client_brand_files = {
      {fmt::format(".brand.json.tmp-{}-Ab12Cd", gone), Make::file, true},
      {fmt::format(".logo.png.tmp-{}-Ab12Cd", gone), Make::file, true},
      {fmt::format(".kestravo-song-{}-Ab12Cd", gone), Make::folder, true},
      {"logo.png", Make::file, false},
  };
  // Where the export panel opens.
  const std::vector<Entry> export_files = {
      {fmt::format(".kestravo-copy-{}-Ab12Cd", gone), Make::file, true},
      {fmt::format(".kestravo-copy-{}-Zz12Cd", self), Make::file, false},  // an export under way
      {fmt::format(".kestravo-copy-{}-Yy12Cd", gone), Make::link, false},
      {fmt::format("kestravo-copy-{}-Ab12Cd", gone), Make::file, false},
      {"clip_1_30s.mp4", Make::file, false},
      {fmt::format("kestravo-{}-2", gone), Make::folder, false},            // the user's own
      {fmt::format(".export.mp4.tmp-{}-Ab12Cd", gone), Make::file, false},  // older forms are not read here
      {fmt::format(".kestravo-{}-3.mp4", gone), Make::file, false},
      {fmt::format(".kestravo-export-{}-Ab12Cd.mp4", gone), Make::file, true},  // the present form is
  };
  const std::vector<Entry> staging_folders = {
      {fmt::format(".kestravo-update-{}-Q1w2E3", gone), Make::folder, true},
      {fmt::format(".kestravo-update-{}-Q1w2E3", self), Make::folder, false},  // an update under way
      {fmt::format("kestravo-update-{}-Q1w2E3", gone), Make::folder, false},
      {"kestravo", Make::folder, false},                                       // the install folder itself
      {fmt::format(".kestravo-update-{}-Q1w2E3.x", gone), Make::file, false},  // not a folder
  };
  const fs::path client = clips.path() / "Clientes" / "Ana";
  const fs::path brand = app_data_dir() / "brand";
  const fs::path client_brand = brand / "0123456789ab";
  const fs::path exports = home.path() / "Desktop";
  fs::create_directories(client);
  fs::create_directories(client_brand);
  fs::create_directories(exports);
  for (const auto& e : session_folders) make(temp.path() / e.name, e.make);
  for (const auto& e : data_files) make(app_data_dir() / e.name, e.make);
  for (const auto& e : clip_files) make(clips.path() / e.name, e.make);
  for (const auto& e : client_clip_files) make(client / e.name, e.make);
  for (const auto& e : brand_files) make(brand / e.name, e.make);
  for (const auto& e : client_brand_files) make(client_brand / e.name, e.make);
  for (const auto& e : export_files) make(exports / e.name, e.make);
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
  check(brand, brand_files);
  check(client_brand, client_brand_files);
  check(exports, export_files);
  check(install_parent.path(), staging_folders);
  for (const fs::path& place : {temp.path(), clips.path(), brand, exports})
    EXPECT_TRUE(fs::is_directory(place / "target")) << "a link's target is left alone: " << place;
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

// The record of exports under way, as an exporting run writes it.
void write_export_record(const std::vector<ExportPlace>& places) {
  nlohmann::json record = nlohmann::json::array();
  for (const auto& place : places) record.push_back({{"folder", place.folder.string()}, {"pid", place.pid}});
  fs::create_directories(app_data_dir());
  test::write_file(app_data_dir() / "exports.json", record.dump());
}

TEST(Leftovers, AKilledExportIsSweptWhereverTheUserSavedIt) {
  // Its staged copy sits in whatever folder the save panel gave, and only the
  // record of exports under way says where.
  test::TempHome home;
  test::TempDir temp, clips;
  test::ScopedEnv tmpdir("TMPDIR", temp.path().string());
  const pid_t gone = gone_pid();
  const fs::path videos = fs::canonical(home.path()) / "Vídeos";
  const fs::path other = fs::canonical(home.path()) / "Otra" / "carpeta";
  fs::create_directories(videos);
  fs::create_directories(other);
  const std::vector<Entry> video_files = {
      {fmt::format(".kestravo-copy-{}-Ab12Cd", gone), Make::file, true},
      {fmt::format(".kestravo-copy-{}-Zz12Cd", gone), Make::file, true},          // a second killed export
      {fmt::format(".kestravo-copy-{}-Yy12Cd", ::getppid()), Make::file, false},  // a running process's
      {fmt::format(".kestravo-copy-{}-Xx12Cd", gone), Make::link, false},
      {fmt::format("kestravo-copy-{}-Ab12Cd", gone), Make::file, false},
      {"resumen.mp4", Make::file, false},
  };
  const std::vector<Entry> other_files = {
      {fmt::format(".kestravo-copy-{}-Ab12Cd", gone), Make::file, true},
      {"clip_1_30s.mp4", Make::file, false},
  };
  for (const auto& e : video_files) make(videos / e.name, e.make);
  for (const auto& e : other_files) make(other / e.name, e.make);
  write_export_record({{videos, gone}, {other, gone}, {videos, gone}});

  LeftoverPlaces places = leftover_places(clips.path());
  EXPECT_EQ(places.exports, (std::vector<fs::path>{home.path() / "Desktop", videos, other}));
  places.install_parent.clear();
  remove_crash_leftovers(places);
  check(videos, video_files);
  check(other, other_files);
  EXPECT_TRUE(read_export_places(app_data_dir()).empty());
  EXPECT_FALSE(fs::exists(app_data_dir() / "exports.json"));
}

TEST(Leftovers, TheRecordOfExportsLeadsNowhereElseAndKeepsRunningExports) {
  // The record is read back as outside input: a path that is a link, runs
  // through one or through "..", or is no folder at all is never swept, and
  // a damaged record is dropped. An export another running process is making
  // stays listed.
  test::TempHome home;
  test::TempDir temp, clips;
  test::ScopedEnv tmpdir("TMPDIR", temp.path().string());
  const pid_t gone = gone_pid();
  const fs::path root = fs::canonical(home.path());
  const fs::path outside = root / "fuera";
  const std::string leftover = fmt::format(".kestravo-copy-{}-Ab12Cd", gone);
  fs::create_directories(outside / "dentro");
  fs::create_directories(root / "Otra");
  test::write_file(outside / leftover, "a clip");
  test::write_file(outside / "dentro" / leftover, "a clip");
  test::write_file(root / "archivo", "not a folder");
  fs::create_directory_symlink(outside, root / "enlace");
  const ExportPlace running{root / "Otra", ::getppid()};

  const std::vector<ExportPlace> refused = {
      {root / "enlace", gone},                 // a link to a folder
      {root / "enlace" / "dentro", gone},      // a link on the way
      {root / "Otra" / ".." / "fuera", gone},  // ".." on the way
      {root / "." / "fuera", gone},            // not its own canonical path
      {root / "archivo", gone},                // a file
      {root / "falta", gone},                  // gone
      {fs::path("fuera"), gone},               // relative
  };
  std::vector<ExportPlace> record = refused;
  record.push_back(running);
  write_export_record(record);
  LeftoverPlaces places = leftover_places(clips.path());
  EXPECT_EQ(places.exports, std::vector<fs::path>{home.path() / "Desktop"});
  places.install_parent.clear();
  remove_crash_leftovers(places);
  EXPECT_TRUE(fs::exists(outside / leftover));
  EXPECT_TRUE(fs::exists(outside / "dentro" / leftover));
  EXPECT_EQ(read_export_places(app_data_dir()), std::vector<ExportPlace>{running});

  // Each would name a folder to sweep if it were read leniently.
  const std::string folder = nlohmann::json((root / "Otra").string()).dump();
  const std::string damaged[] = {
      "not json",
      fmt::format(R"({{"folder":{},"pid":{}}})", folder, gone),
      fmt::format(R"([{{"folder":{}}}])", folder),
      fmt::format(R"([{{"folder":{},"pid":0}}])", folder),
      fmt::format(R"([{{"folder":{},"pid":-5}}])", folder),
      fmt::format(R"([{{"folder":{},"pid":{}}}])", folder, 1ull << 32),
      fmt::format(R"([{{"folder":{},"pid":"{}"}}])", folder, gone),
      fmt::format(R"([{{"folder":{},"folder":{},"pid":{}}}])", folder, folder, gone),
      fmt::format("[{{\"folder\":{},\"pid\":{}}}\xFF]", folder, gone),
      fmt::format(R"([{{"folder":{},"pid":{}}}{}])", folder, gone, std::string(2 << 20, ' ')),  // too big
  };
  for (const auto& text : damaged) {
    SCOPED_TRACE(text.substr(0, 60));
    test::write_file(app_data_dir() / "exports.json", text);
    EXPECT_TRUE(read_export_places(app_data_dir()).empty());
    LeftoverPlaces again = leftover_places(clips.path());
    EXPECT_EQ(again.exports, std::vector<fs::path>{home.path() / "Desktop"});
    again.install_parent.clear();
    remove_crash_leftovers(again);
    EXPECT_FALSE(fs::exists(app_data_dir() / "exports.json"));
  }
}

TEST(Leftovers, AnotherUsersEntriesAreNeverTouched) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give an entry to another user";
  test::TempHome home;
  test::TempDir temp, clips;
  const pid_t gone = gone_pid();
  LeftoverPlaces places;
  places.temp = temp.path();
  places.data = app_data_dir();
  places.clips = {clips.path()};
  places.brand = {app_data_dir() / "brand"};
  places.exports = {home.path() / "Desktop"};
  const std::vector<std::pair<fs::path, Make>> theirs = {
      {places.temp / fmt::format("kestravo-{}-0", gone), Make::folder},
      {places.temp / fmt::format("kestravo-v-{}-clip-Ab12Cd", gone), Make::folder},
      {places.temp / fmt::format("kestravo-copy-{}-Ab12Cd", gone), Make::folder},
      {places.data / fmt::format(".settings.json.tmp-{}-Ab12Cd", gone), Make::file},
      {clips.path() / fmt::format(".kestravo-{}-0.mp4", gone), Make::file},
      {clips.path() / fmt::format(".kestravo-v-{}-Ab12Cd.mp4", gone), Make::file},
      {clips.path() / fmt::format(".kestravo-work-{}-Ab12Cd", gone), Make::folder},
      {places.brand[0] / fmt::format(".kestravo-song-{}-Ab12Cd", gone), Make::folder},
      {places.brand[0] / fmt::format(".kestravo-copy-{}-Ab12Cd", gone), Make::file},
      {places.exports[0] / fmt::format(".kestravo-copy-{}-Ab12Cd", gone), Make::file},
      {places.temp / fmt::format(".kestravo-session-{}-Ab12Cd", gone), Make::folder},
      {places.data / fmt::format(".kestravo-save-{}-Ab12Cd.settings.json", gone), Make::file},
  };
  for (const auto& [path, what] : theirs) {
    fs::create_directories(path.parent_path());
    make(path, what);
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0) << path;
  }
  remove_crash_leftovers(places);
  for (const auto& [path, what] : theirs) EXPECT_TRUE(fs::exists(fs::symlink_status(path))) << path;
}

TEST(Leftovers, EveryWritersNameIsOneTheSweepTakes) {
  // Each name as its writer makes it; all are hidden, as many sit in the
  // user's clips, brand or export folders.
  test::TempDir temp;
  test::ScopedEnv tmpdir("TMPDIR", temp.path().string());
  auto session = make_session_dir();
  ASSERT_TRUE(session) << session.error();
  test::write_file(temp.path() / "song.mp3", "ID3");
  auto staged = StagedCopy::create(temp.path() / "song.mp3", temp.path());
  ASSERT_TRUE(staged) << staged.error();
  auto work = TempFolder::create(temp.path(), "work");
  ASSERT_TRUE(work) << work.error();
  auto file = make_temp_file(temp.path(), "vertical", ".mp4");
  ASSERT_TRUE(file) << file.error();

  const std::pair<const char*, fs::path> made[] = {
      {"session folder", *session},
      {"staged copy", staged->path()},
      {"work folder", work->path()},
      {"file being encoded", file->path},
      {"cut or still before its rename", temporary_output(temp.path(), "mp4")},
  };
  for (const auto& [writer, path] : made) {
    const std::string name = path.filename().string();
    const auto mark = crash_leftover(name, std::nullopt);
    ASSERT_TRUE(mark) << writer << ": " << name;
    EXPECT_EQ(mark->maker, ::getpid()) << writer << ": " << name;
    EXPECT_EQ(mark->kind, LeftoverKind::file_or_folder) << writer;
    EXPECT_TRUE(name.starts_with(".kestravo-")) << writer << ": " << name;
  }
}

TEST(Leftovers, NamesOlderVersionsGaveAreReadOnlyWhereTheyPutThem) {
  const pid_t gone = gone_pid();
  using enum LegacyPlace;
  const struct {
    std::string name;
    LegacyPlace place;
    LeftoverKind kind;
  } cases[] = {
      {fmt::format("kestravo-{}-0", gone), temporary_folder, LeftoverKind::folder},
      {fmt::format("kestravo-v-{}-clip-1-Ab12Cd", gone), temporary_folder, LeftoverKind::folder},
      {fmt::format("kestravo-copy-{}-Ab12Cd", gone), temporary_folder, LeftoverKind::folder},
      {fmt::format(".settings.json.tmp-{}-Ab12Cd", gone), data_folder, LeftoverKind::file},
      {fmt::format(".kestravo-{}-3.mp4", gone), clips_folder, LeftoverKind::file},
  };
  for (const auto& c : cases) {
    for (const auto place : {temporary_folder, data_folder, clips_folder}) {
      const auto mark = crash_leftover(c.name, place);
      ASSERT_EQ(mark.has_value(), place == c.place) << c.name;
      if (!mark) continue;
      EXPECT_EQ(mark->maker, gone) << c.name;
      EXPECT_EQ(mark->kind, c.kind) << c.name;
    }
    EXPECT_EQ(crash_leftover(c.name, std::nullopt), std::nullopt) << c.name;
  }
  // Older names that already had the present form are read anywhere.
  for (const std::string& name :
       {fmt::format(".kestravo-copy-{}-Ab12Cd", gone), fmt::format(".kestravo-v-{}-Ab12Cd.mp4", gone)}) {
    const auto mark = crash_leftover(name, std::nullopt);
    ASSERT_TRUE(mark) << name;
    EXPECT_EQ(mark->maker, gone);
    EXPECT_EQ(mark->kind, LeftoverKind::file_or_folder);
  }
}

}  // namespace
}  // namespace kv
