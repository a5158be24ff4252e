// Revealing, exporting and trashing saved clips through the command layer:
// the panels answered by the fake handle, the Trash by the real one (GIO).
#include <map>
#include <optional>

#include <sys/inotify.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "desktop/clips/export_places.h"
#include "engine/base/unique_fd.h"
#include "shell/gtk_app_handle.h"
#include "support/capture_state.h"
#include "support/command_harness.h"
#include "support/edit_media.h"
#include "support/fake_tools.h"
#include "support/file_size_limit.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

std::string path_args(const fs::path& path) { return fmt::format(R"({{"path":{}}})", test::json_path(path)); }

class ClipFiles : public ::testing::Test {
 protected:
  test::CaptureState cs;
  fs::path clip = cs.clips() / "clip_1_chat.mp4";
  fs::path desktop = cs.data_dir().parent_path().parent_path().parent_path() / "Desktop";  // HOME/Desktop

  void SetUp() override {
    fs::create_directories(desktop);
    fs::create_directories(cs.clips());
    ASSERT_TRUE(test::make_test_clip(clip, {.seconds = 2}));
    fs::create_directories(cs.clips() / "Clientes" / "Ana");
  }
  test::CommandOutcome call(std::string_view name, const fs::path& path) {
    return test::invoke_command(cs.state(), cs.app(), name, path_args(path));
  }
};

TEST_F(ClipFiles, EveryCommandRefusesWhatIsNotOneClipAndTouchesNothing) {
  test::write_file(cs.tmp() / "outside.mp4", "x");
  const struct {
    fs::path path;
    std::string error;
  } refused[] = {
      {cs.tmp() / "outside.mp4", "Ruta fuera de la carpeta de clips"},
      {cs.clips() / "gone.mp4", "El clip ya no existe"},
      {cs.clips(), "El clip ya no existe"},
      {cs.clips() / "Clientes", "El clip ya no existe"},
      {cs.clips() / "Clientes" / "Ana", "El clip ya no existe"},
  };
  for (const char* command : {"reveal_clip", "export_clip", "delete_clip"}) {
    for (const auto& r : refused) {
      auto got = call(command, r.path);
      EXPECT_FALSE(got.ok) << command << " " << r.path;
      EXPECT_EQ(got.body, r.error) << command << " " << r.path;
    }
  }
  EXPECT_EQ(cs.app().panels_shown(), 0);
  EXPECT_TRUE(cs.app().revealed_files().empty());
  EXPECT_TRUE(cs.app().trashed_files().empty());
}

TEST_F(ClipFiles, RevealShowsTheCanonicalClip) {
  auto got = test::invoke_command(cs.state(), cs.app(), "reveal_clip",
                                  path_args(cs.clips() / "Clientes" / ".." / "clip_1_chat.mp4"));
  ASSERT_TRUE(got.ok) << got.body;
  EXPECT_EQ(got.body, "null");
  EXPECT_EQ(cs.app().revealed_files(), std::vector<fs::path>{fs::canonical(clip)});
  cs.app().fail_reveal("no file manager");
  EXPECT_EQ(call("reveal_clip", clip).body, "no file manager");
}

TEST_F(ClipFiles, ExportCopiesWhereTheUserSaysAndNeverLeavesHalfAFile) {
  const std::string bytes = test::read_file(clip);
  auto& app = cs.app();

  app.set_panel_answer(std::nullopt);
  auto cancelled = call("export_clip", clip);
  ASSERT_TRUE(cancelled.ok) << cancelled.body;
  EXPECT_EQ(cancelled.body, "null");
  EXPECT_EQ(app.last_panel_title(), "Exportar clip");
  EXPECT_EQ(app.last_panel_start(), desktop);
  EXPECT_EQ(app.save_panel_names(), std::vector<std::string>{"clip_1_chat.mp4"});
  ASSERT_EQ(app.last_panel_filters().size(), 1u);
  EXPECT_EQ(app.last_panel_filters()[0].name, "Video MP4");
  EXPECT_EQ(app.last_panel_filters()[0].extensions, std::vector<std::string>{"mp4"});
  EXPECT_TRUE(test::names_in(desktop).empty());

  struct Case {
    fs::path answer, written;
  };
  const Case cases[] = {{desktop / "resumen", desktop / "resumen.mp4"},
                        {desktop / "resumen.mov", desktop / "resumen.mov"}};
  for (const auto& c : cases) {
    app.set_panel_answer(c.answer);
    auto got = call("export_clip", clip);
    ASSERT_TRUE(got.ok) << got.body;
    EXPECT_EQ(got.body, test::json_path(c.written));
    EXPECT_EQ(test::read_file(c.written), bytes);
  }

  // "resumen" again: resumen.mp4 exists and nobody agreed to replace it, so
  // the panel comes again with that name; cancelling there writes nothing.
  test::write_file(desktop / "resumen.mp4", "kept");
  app.queue_panel_answers({desktop / "resumen", std::nullopt});
  EXPECT_EQ(call("export_clip", clip).body, "null");
  EXPECT_EQ(app.save_panel_names().back(), "resumen.mp4");
  EXPECT_EQ(test::read_file(desktop / "resumen.mp4"), "kept");
  app.queue_panel_answers({desktop / "resumen", desktop / "resumen.mp4"});  // confirmed in the panel
  EXPECT_EQ(call("export_clip", clip).body, test::json_path(desktop / "resumen.mp4"));
  EXPECT_EQ(test::read_file(desktop / "resumen.mp4"), bytes);

  // Onto the clip itself: nothing is written.
  app.set_panel_answer(cs.clips() / "Clientes" / ".." / "clip_1_chat.mp4");
  EXPECT_EQ(call("export_clip", clip).body, test::json_path(cs.clips() / "Clientes" / ".." / "clip_1_chat.mp4"));
  EXPECT_EQ(test::read_file(clip), bytes);

  // A copy that fails part-way (a file-size limit) keeps the file that was
  // there, whole, and leaves no part of the copy.
  test::write_file(desktop / "kept.mp4", "an earlier export");
  app.set_panel_answer(desktop / "kept.mp4");
  {
    ASSERT_GT(bytes.size(), 4096u);
    std::optional<test::FileSizeLimit> limit(std::in_place, 4096);
    auto got = call("export_clip", clip);
    limit.reset();
    EXPECT_EQ(got.body, "No pude guardar el clip ahí: File too large");
  }
  EXPECT_EQ(test::read_file(desktop / "kept.mp4"), "an earlier export");
  app.set_panel_answer(desktop / "no-such-folder" / "x.mp4");
  EXPECT_EQ(call("export_clip", clip).body, "No pude guardar el clip ahí: No such file or directory");
  EXPECT_EQ(test::names_in(desktop), (std::vector<std::string>{"kept.mp4", "resumen.mov", "resumen.mp4"}));
}

// What happened to the names in a few folders, in the order it happened
// (one inotify queue for all of them): "{folder's tag} {what} {name}".
class FolderEvents {
 public:
  explicit FolderEvents(const std::vector<std::pair<std::string, fs::path>>& folders)
      : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    for (const auto& [tag, folder] : folders) tags_[::inotify_add_watch(fd_.get(), folder.c_str(), kWatched)] = tag;
  }
  bool ok() const { return fd_.valid() && !tags_.contains(-1); }

  // Every event queued so far; the queue is filled by the calls that made
  // them, so nothing is waited for.
  std::vector<std::string> take() {
    std::vector<std::string> seen;
    alignas(inotify_event) char buffer[16384];
    for (;;) {
      const ssize_t got = ::read(fd_.get(), buffer, sizeof buffer);
      if (got <= 0) return seen;
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        const char* what = (event->mask & IN_CREATE)     ? "created"
                           : (event->mask & IN_MOVED_TO) ? "renamed to"
                                                         : "removed";
        seen.push_back(fmt::format("{} {} {}", tags_[event->wd], what, event->len ? event->name : ""));
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

 private:
  static constexpr std::uint32_t kWatched = IN_CREATE | IN_MOVED_TO | IN_DELETE;
  UniqueFd fd_;
  std::map<int, std::string> tags_;
};

TEST_F(ClipFiles, AnExportIsListedForTheNextStartExactlyWhileItsStagedCopyExists) {
  // A run killed midway leaves its staged copy wherever the user saved, and
  // only the record of exports under way tells the next start where to look:
  // the record must name the folder before the copy appears and until it is
  // gone, whether the export succeeds or fails.
  const fs::path videos = fs::canonical(cs.tmp()) / "Vídeos";  // not the Desktop
  fs::create_directories(videos);
  fs::create_directories(cs.data_dir());
  const std::string bytes = test::read_file(clip);
  ASSERT_GT(bytes.size(), 4096u);
  const auto relevant = [](const std::vector<std::string>& events) {
    std::vector<std::string> kept;
    for (const auto& e : events) {
      if (e.find(" .kestravo-save-") != std::string::npos || e.ends_with(" exports.lock"))
        continue;  // the record's own writes
      kept.push_back(e.find(" .kestravo-copy-") != std::string::npos
                         ? e.substr(0, e.find(" .kestravo-copy-")) + " staged copy"
                         : e);
    }
    return kept;
  };
  const struct {
    const char* name;
    std::optional<rlim_t> size_limit;
    std::string reply;
    std::vector<std::string> events;
  } cases[] = {
      {"done",
       std::nullopt,
       test::json_path(videos / "resumen.mp4"),
       {"data renamed to exports.json", "export created staged copy", "export renamed to resumen.mp4",
        "data removed exports.json"}},
      {"failed part-way",
       4096,
       "No pude guardar el clip ahí: File too large",
       {"data renamed to exports.json", "export created staged copy", "export removed staged copy",
        "data removed exports.json"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FolderEvents events({{"data", cs.data_dir()}, {"export", videos}});
    ASSERT_TRUE(events.ok());
    cs.app().set_panel_answer(videos / "resumen.mp4");
    test::CommandOutcome got;
    {
      std::optional<test::FileSizeLimit> limit;
      if (c.size_limit) limit.emplace(*c.size_limit);
      got = call("export_clip", clip);
    }
    EXPECT_EQ(got.body, c.reply);
    EXPECT_EQ(relevant(events.take()), c.events);
    EXPECT_TRUE(read_export_places(cs.data_dir()).empty());
  }
  EXPECT_EQ(test::names_in(videos), std::vector<std::string>{"resumen.mp4"});
  EXPECT_EQ(test::read_file(videos / "resumen.mp4"), bytes);
}

// A temporary folder on the build tree's disk: the real handle's Trash (GIO)
// needs a disk-backed home, and tmpfs has no Trash.
std::string disk_backed_tmp() {
  const fs::path folder = fs::path(KV_BINARY_DIR) / "test-disk";
  fs::create_directories(folder);
  return folder.string();
}

class ClipTrash : public ::testing::Test {
 protected:
  test::ScopedEnv tmpdir{"TMPDIR", disk_backed_tmp()};
  test::TempHome home;
  AppState state{Settings{}, home.clips_dir()};
  shell::Bridge bridge;
  shell::GtkAppHandle handle{bridge, std::make_shared<AssetScope>(std::vector<fs::path>{}, home.data_dir()),
                             "/bin/true"};
  fs::path trash = home.path() / ".local/share/Trash/files";

  test::CommandOutcome trash_clip(const fs::path& path) {
    return test::invoke_command(state, handle, "delete_clip", path_args(path));
  }
};

TEST_F(ClipTrash, TheClipAndItsStillGoToTheTrashAndWhatWasMadeFromItStays) {
  const fs::path clips = home.clips_dir();
  for (const char* name : {"clip_1_chat.mp4", "clip_1_chat.jpg", "clip_1_chat_marca.mp4", "clip_2_chat.mp4"})
    test::write_file(clips / name, name);
  fs::create_directories(clips / "Clientes" / "Ana");

  for (const fs::path& folder : {clips, clips / "Clientes"}) EXPECT_EQ(trash_clip(folder).body, "El clip ya no existe");
  auto with_still = trash_clip(clips / "clip_1_chat.mp4");
  ASSERT_TRUE(with_still.ok) << with_still.body;
  EXPECT_EQ(with_still.body, "null");
  auto without_still = trash_clip(clips / "clip_2_chat.mp4");
  ASSERT_TRUE(without_still.ok) << without_still.body;

  EXPECT_EQ(test::names_in(trash), (std::vector<std::string>{"clip_1_chat.jpg", "clip_1_chat.mp4", "clip_2_chat.mp4"}));
  EXPECT_EQ(test::read_file(trash / "clip_1_chat.mp4"), "clip_1_chat.mp4");
  EXPECT_EQ(test::names_in(clips), (std::vector<std::string>{"Clientes", "clip_1_chat_marca.mp4"}));
}

TEST_F(ClipTrash, WhereThereIsNoTrashTheClipStays) {
  // A system mount in memory has no Trash; the clip must not be deleted for
  // good instead.
  test::ScopedEnv memory_tmp("TMPDIR", "/dev/shm");
  test::TempDir memory;
  {
    std::lock_guard lock(state.clips_root_mutex);
    state.clips_root = memory.path();
  }
  test::write_file(memory.path() / "clip_1_chat.mp4", "x");
  auto got = trash_clip(memory.path() / "clip_1_chat.mp4");
  EXPECT_FALSE(got.ok);
  EXPECT_TRUE(got.body.starts_with("No pude mover el clip a la Papelera: ")) << got.body;
  EXPECT_NE(got.body.find("not supported"), std::string::npos) << got.body;
  EXPECT_EQ(test::read_file(memory.path() / "clip_1_chat.mp4"), "x");
}

}  // namespace
}  // namespace kv
