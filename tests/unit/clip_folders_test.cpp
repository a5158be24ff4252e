/*
 * Checks the guard that decides which paths the clip commands may touch, and the records and
 * events that describe a finished clip. The guard first resolves links and dot-dot parts, then
 * compares the result with the clips folder held in AppState, so the tests build a real tree with
 * links in both directions. A stricter check on top of it admits regular files alone. The
 * remaining tests fill a clip record from a saved clip and compare the emitted events with their
 * exact JSON text.
 */
#include "desktop/clips/clip_folders.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "desktop/app_state.h"
#include "desktop/clips/clip_events.h"
#include "desktop/clips/clip_records.h"
#include "support/fake_app_handle.h"
#include "support/temp_home.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

class ClipPaths : public ::testing::Test {
 protected:
  // Members are built in this order, each path from the one before, and destroyed in reverse, so
  // the directory outlives the state that points into it.
  test::TempDir dir;
  fs::path movies = dir.path() / "Movies";
  fs::path clips = movies / "X";
  AppState state{Settings{}, clips};

  void SetUp() override {
    test::write_file(clips / "a.mp4", "a");
    test::write_file(clips / "Clientes" / "Ana" / "b.mp4", "b");
    // The path of X-old begins with the same characters as the clips folder X. Comparing plain
    // text instead of whole path components would let this file in.
    test::write_file(movies / "X-old" / "c.mp4", "c");
    test::write_file(dir.path() / "outside.mp4", "o");
    // One link leads out of the clips folder and the other leads into it: what counts is where a
    // path ends up, not how it is written.
    fs::create_symlink(dir.path() / "outside.mp4", clips / "link.mp4");
    fs::create_directory_symlink(clips, dir.path() / "via-link");
  }
};

TEST_F(ClipPaths, AdmitsOnlyExistingFilesInsideTheClipsFolder) {
  // The last row holds a NUL after a.mp4. A system call would stop reading there and find the real
  // a.mp4, so the path has to be refused before its text is cut short.
  const struct {
    fs::path given;
    std::optional<fs::path> admitted;  // nothing: refused with `error`
    const char* error;
  } cases[] = {
      {clips / "a.mp4", clips / "a.mp4", ""},
      {clips / "Clientes" / "Ana" / "b.mp4", clips / "Clientes" / "Ana" / "b.mp4", ""},
      {clips / "Clientes" / ".." / "a.mp4", clips / "a.mp4", ""},
      {dir.path() / "via-link" / "a.mp4", clips / "a.mp4", ""},
      {clips, clips, ""},
      {movies / "X-old" / "c.mp4", std::nullopt, "Ruta fuera de la carpeta de clips"},
      {clips / "link.mp4", std::nullopt, "Ruta fuera de la carpeta de clips"},
      {clips / ".." / "X-old" / "c.mp4", std::nullopt, "Ruta fuera de la carpeta de clips"},
      {clips / "gone.mp4", std::nullopt, "El clip ya no existe"},
      {dir.path() / "nowhere" / "gone.mp4", std::nullopt, "El clip ya no existe"},
      {"", std::nullopt, "El clip ya no existe"},
      {(clips / "a.mp4").string() + std::string("\0.txt", 5), std::nullopt, "El clip ya no existe"},
  };
  for (const auto& c : cases) {
    auto checked = check_clip_path(state, c.given.string());
    if (c.admitted) {
      // The text after `<<` is evaluated only when the check fails, so error() is not called on a
      // result that holds a value.
      ASSERT_TRUE(checked.has_value()) << c.given << ": " << checked.error();
      // The expected side is resolved too, since the temporary directory may itself be reached
      // through a link.
      EXPECT_EQ(*checked, fs::canonical(*c.admitted)) << c.given;
    } else {
      ASSERT_FALSE(checked.has_value()) << c.given;
      EXPECT_EQ(checked.error(), c.error) << c.given;
    }
  }
}

TEST_F(ClipPaths, CommandsOnOneClipFileAdmitRegularFilesOnly) {
  // The folders themselves pass the path guard; sent to the Trash they would
  // take every clip with them.
  mkfifo((clips / "pipe.mp4").c_str(), 0600);
  const struct {
    fs::path given;
    const char* error;  // "" admitted
  } cases[] = {
      {clips / "a.mp4", ""},
      {dir.path() / "via-link" / "Clientes" / "Ana" / "b.mp4", ""},
      {clips, "El clip ya no existe"},
      {clips / "Clientes", "El clip ya no existe"},
      {clips / "Clientes" / "Ana", "El clip ya no existe"},
      {clips / "pipe.mp4", "El clip ya no existe"},
      {clips / "link.mp4", "Ruta fuera de la carpeta de clips"},
      {clips / "gone.mp4", "El clip ya no existe"},
  };
  for (const auto& c : cases) {
    auto checked = check_clip_file(state, c.given.string());
    if (*c.error == '\0') {
      EXPECT_TRUE(checked.has_value()) << c.given << ": " << checked.error();
    } else {
      ASSERT_FALSE(checked.has_value()) << c.given;
      EXPECT_EQ(checked.error(), c.error) << c.given;
    }
  }
}

TEST_F(ClipPaths, AMissingClipsFolderAnswersTheSystemsText) {
  {
    // The inner block releases the mutex before check_clip_path needs the folder.
    std::lock_guard lock(state.clips_root_mutex);
    state.clips_root = dir.path() / "deleted";
  }
  // This file exists, so the failure can only come from the clips folder, which was never created.
  auto checked = check_clip_path(state, (dir.path() / "outside.mp4").string());
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error(), "No such file or directory");
  // A clip that does not exist is reported first.
  EXPECT_EQ(check_clip_path(state, (dir.path() / "none.mp4").string()).error(), "El clip ya no existe");
}

TEST(ClipFolders, ProfileClipsFolderIsTheClipsFolderForTheUsersOwnProfile) {
  AppState state(Settings{}, "/v/clips");
  EXPECT_EQ(clips_dir(state), "/v/clips");
  EXPECT_EQ(profile_clips_dir(state), "/v/clips");
}

TEST(ClipRecords, NewClipInfoTakesTheSavedClipAndStampsTheTime) {
  ClipResult saved{"/c/clip_1_chat.mp4", std::nullopt, 29.96, 812};
  // The clock is read on both sides of the call, so created_at can be bounded without knowing its
  // exact value.
  std::uint64_t before = now_epoch_millis();
  ClipInfo info = new_clip_info(7, "https://kick.com/x", saved, Highlight{3.2, 4, 2, 0.5, 1});
  std::uint64_t after = now_epoch_millis();
  EXPECT_EQ(info.stream_id, 7u);
  EXPECT_EQ(info.url, "https://kick.com/x");
  EXPECT_EQ(info.path, saved.path);
  EXPECT_EQ(info.thumbnail, std::nullopt);
  EXPECT_EQ(info.duration_secs, 29.96);
  EXPECT_EQ(info.took_ms, 812u);
  EXPECT_GE(info.created_at, before);
  EXPECT_LE(info.created_at, after);
  // Shows that the unit is milliseconds: a count in seconds, below two thousand million, would
  // fail.
  EXPECT_GT(info.created_at, 1'600'000'000'000u);
  ASSERT_TRUE(info.highlight.has_value());
  EXPECT_EQ(info.highlight->score, 3.2);
  EXPECT_FALSE(info.trigger.has_value());
  EXPECT_FALSE(info.part.has_value());
}

TEST(ClipRecords, WholeMilliseconds) {
  using namespace std::chrono;
  // Fractions are cut, not rounded: 1'999'999 ns is 1.999999 ms and gives 1, and 3 s plus 400 µs
  // is 3000.4 ms and gives 3000.
  EXPECT_EQ(whole_millis(nanoseconds(1'999'999)), 1u);
  EXPECT_EQ(whole_millis(seconds(3) + microseconds(400)), 3000u);
  EXPECT_EQ(whole_millis(nanoseconds(-5)), 0u);
}

TEST(ClipEvents, PayloadsAreCompactRecords) {
  test::FakeAppHandle app;
  ClipInfo info;
  info.stream_id = 0;
  info.url = "https://www.youtube.com/watch?v=1";
  info.path = "/c/vod_1_1.mp4";
  info.duration_secs = 12;
  info.took_ms = 5;
  info.created_at = 9;
  info.trigger = "vod";
  emit_clip_event(app, "vod-clip", info);
  emit_captions_model_progress(app, 1024, 147964211);
  auto events = app.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "vod-clip");
  // The text is compared whole, so key order counts. An unset thumbnail is written as null, while
  // an unset highlight or part leaves its key out, and a whole number of seconds keeps its
  // decimal, as 12.0.
  EXPECT_EQ(events[0].payload,
            R"({"streamId":0,"url":"https://www.youtube.com/watch?v=1","path":"/c/vod_1_1.mp4","thumbnail":null,)"
            R"("durationSecs":12.0,"tookMs":5,"createdAt":9,"trigger":"vod"})");
  EXPECT_EQ(events[1].name, "captions-model-progress");
  EXPECT_EQ(events[1].payload, R"({"downloaded":1024,"total":147964211})");
}

}  // namespace
}  // namespace kv
