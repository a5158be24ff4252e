// Choosing the background song and laying it under clips, with the real
// ffmpeg, through the command layer.
#include <algorithm>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "desktop/core/json_reader.h"
#include "desktop/editing/music_store.h"
#include "engine/base/child_deadlines.h"
#include "engine/capture/clip_save.h"
#include "engine/media/probe.h"
#include "engine/media/stills.h"
#include "support/capture_media.h"
#include "support/capture_state.h"
#include "support/command_harness.h"
#include "support/edit_media.h"
#include "support/fake_tools.h"
#include "support/file_size_limit.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

// Chooses songs through a scripted file panel, mixes them under generated clips and checks both
// the replies and the files on disk. A pick stores a copy of the song and a record, music.json, in
// the brand folder; each mix then reads that record, takes its stretch of the song from the stored
// position and moves the position on by the clip's length. A mix therefore needs an earlier
// successful pick in the same test. Tests that count or fake tool runs install the FakeTool after
// the pick, so that the pick itself neither uses it nor appears in its log.
class MusicTest : public ::testing::Test {
 protected:
  test::CaptureState cs;

  fs::path brand() const { return cs.data_dir() / "brand"; }
  test::CommandOutcome call(std::string_view name, std::string args = "{}") {
    return test::invoke_command(cs.state(), cs.app(), name, std::move(args), false, test::kRenderAnswerLimit);
  }
  test::CommandOutcome pick(const std::optional<fs::path>& answer) {
    // The answer has to be in place before the command runs, since the command opens the panel. No
    // value stands for a cancelled panel.
    cs.app().set_panel_answer(answer);
    return call("music_pick");
  }
  test::CommandOutcome add_music(const fs::path& clip) {
    return call("add_music", fmt::format(R"({{"path":{}}})", test::json_path(clip)));
  }
  // The raw text, so that a comparison notices any rewrite of the record and not only changed
  // fields.
  std::string music_json() const { return test::read_file(brand() / "music.json"); }
};

TEST_F(MusicTest, APickIsCheckedInOrderAndAFailedPickChangesNothing) {
  const fs::path songs = cs.tmp() / "songs";
  fs::create_directories(songs);
  ASSERT_TRUE(test::make_song(songs / "first.wav", 2));
  ASSERT_TRUE(test::make_song(songs / "Tema.MP3", 3));
  ASSERT_TRUE(test::make_song(songs / "second.wav", 1));
  test::write_file(songs / "notes.txt", "x");
  test::write_file(songs / ".mp3", "x");
  test::write_file(songs / "broken.mp3", "not a song");
  test::write_file(songs / "big.wav", "");
  // 70,000,000 bytes is over the limit whether 60 MB is counted in powers of ten or of two
  // (62,914,560).
  fs::resize_file(songs / "big.wav", 70'000'000);  // sparse

  auto first = pick(songs / "first.wav");
  ASSERT_TRUE(first.ok) << first.body;
  EXPECT_EQ(cs.app().last_panel_title(), "Canción de fondo");
  ASSERT_EQ(cs.app().last_panel_filters().size(), 1u);
  EXPECT_EQ(cs.app().last_panel_filters()[0].name, "Audio");
  EXPECT_EQ(cs.app().last_panel_filters()[0].extensions,
            (std::vector<std::string>{"mp3", "m4a", "aac", "wav", "ogg", "flac", "opus"}));
  const std::string stored = test::read_file(brand() / "song.wav");
  const std::string record = music_json();
  // Settings made by hand, so that a failed pick which put a fresh record in place would show up
  // in the comparisons below.
  ASSERT_TRUE(call("music_set", R"({"volume":55,"auto":true})").ok);
  const std::string with_volume = music_json();
  EXPECT_NE(with_volume, record);

  const std::string not_audio = "Elige un archivo de audio (MP3, M4A, WAV…)";
  struct Case {
    std::optional<fs::path> answer;
    std::string reply;  // an error text, or "" for the record unchanged (cancel)
  };
  // The cases also fix the order of the checks. The missing "no-extension" is refused for its
  // name, not for its absence, so the name comes first; big.wav holds only zeros yet is refused
  // for its size, so size comes before reading the sound. A name that is just ".mp3" has no
  // extension by the rules of std::filesystem.
  const Case cases[] = {
      {std::nullopt, ""},
      {songs / "notes.txt", not_audio},
      {songs / ".mp3", not_audio},
      {songs / "no-extension", not_audio},
      {songs / "gone.mp3", "No such file or directory"},
      {songs / "big.wav", "La canción debe pesar menos de 60 MB"},
      {songs / "broken.mp3", "No pude leer esa canción"},
  };
  for (const auto& c : cases) {
    auto got = pick(c.answer);
    // A cancel counts as success and answers with the current record, so the volume set above must
    // be in it.
    if (c.reply.empty()) {
      ASSERT_TRUE(got.ok) << got.body;
      EXPECT_NE(got.body.find(R"("volume":55,"auto":true)"), std::string::npos) << got.body;
    } else {
      EXPECT_FALSE(got.ok);
      EXPECT_EQ(got.body, c.reply);
    }
    EXPECT_EQ(test::read_file(brand() / "song.wav"), stored);
    EXPECT_EQ(music_json(), with_volume);
  }

  // A copy that fails part-way (a file-size limit): the stored song and the
  // record stay, and no part of the copy is left.
  {
    // The limit must be smaller than the song for the copy to break off in the middle. It is held
    // in an optional so that it can be lifted straight after the pick, before anything else writes
    // a file.
    std::optional<test::FileSizeLimit> limit(std::in_place, 4096);
    auto got = pick(songs / "Tema.MP3");
    limit.reset();
    EXPECT_FALSE(got.ok);
    EXPECT_EQ(got.body, "No pude guardar la canción: File too large");
  }
  EXPECT_EQ(test::read_file(brand() / "song.wav"), stored);
  EXPECT_EQ(music_json(), with_volume);
  EXPECT_EQ(test::names_in(brand()), (std::vector<std::string>{"music.json", "song.wav"}));

  // A record that cannot be saved (a folder in its place): the song stored
  // before stays, whether the new one has its extension or another.
  {
    const fs::path record = brand() / "music.json";
    fs::rename(record, cs.tmp() / "music.json");
    // A folder with something in it cannot be replaced by renaming a file over it, so saving the
    // record fails after the song has been accepted.
    fs::create_directories(record / "in the way");
    // Tema.MP3 would be stored as song.mp3, beside the old song; second.wav would be stored as
    // song.wav, the very name in use, where a careless copy would already have overwritten the old
    // song when the record fails.
    for (const fs::path& song : {songs / "Tema.MP3", songs / "second.wav"}) {
      SCOPED_TRACE(song.filename().string());
      auto got = pick(song);
      EXPECT_FALSE(got.ok);
      EXPECT_EQ(got.body, "Is a directory");
      // Compared inside EXPECT_TRUE so that a failure does not print the bytes of both songs.
      EXPECT_TRUE(test::read_file(brand() / "song.wav") == stored) << "the stored song changed";
      EXPECT_EQ(test::names_in(brand()), (std::vector<std::string>{"music.json", "song.wav"}));
    }
    fs::remove_all(record);
    // The real record goes back, because the picks that follow start from it.
    fs::rename(cs.tmp() / "music.json", record);
  }
  EXPECT_EQ(music_json(), with_volume);

  auto tema = pick(songs / "Tema.MP3");
  ASSERT_TRUE(tema.ok) << tema.body;
  // The extension is stored in lower case, and the song with the other extension is gone, so only
  // one stored song remains. The reply still shows the name as it was picked.
  EXPECT_EQ(test::names_in(brand()), (std::vector<std::string>{"music.json", "song.mp3"}));
  EXPECT_TRUE(tema.body.starts_with(R"({"song":)" + test::json_path(brand() / "song.mp3") + R"(,"name":"Tema.MP3")"))
      << tema.body;
  EXPECT_TRUE(tema.body.ends_with(R"(,"position":0.0})")) << tema.body;
  const Music music = music_load();
  EXPECT_NEAR(music.song_secs, 3, 0.1);
  EXPECT_EQ(test::read_file(brand() / "song.mp3"), test::read_file(songs / "Tema.MP3"));

  // Picking the stored copy itself keeps it.
  auto itself = pick(brand() / "song.mp3");
  ASSERT_TRUE(itself.ok) << itself.body;
  EXPECT_EQ(test::read_file(brand() / "song.mp3"), test::read_file(songs / "Tema.MP3"));
  EXPECT_EQ(test::names_in(brand()), (std::vector<std::string>{"music.json", "song.mp3"}));
}

TEST_F(MusicTest, ThePictureIsCopiedAndTheSongLaidUnderTheSound) {
  fs::create_directories(cs.clips());
  const fs::path voiced = cs.clips() / "clip_1_chat.mp4";
  const fs::path silent = cs.clips() / "clip_2_chat.mp4";
  ASSERT_TRUE(test::make_test_clip(voiced, {.seconds = 3}));
  ASSERT_TRUE(test::make_test_clip(silent, {.seconds = 2, .audio = false}));
  // Earlier files of the names in the series are never touched.
  test::write_file(cs.clips() / "clip_1_chat_musica.mp4", "earlier result");
  // With the first name taken, by a result and by a temporary, the mix has to go on to musica2.
  test::write_file(cs.clips() / "clip_1_chat_musica.tmp.mp4", "earlier temporary");

  auto none = add_music(voiced);
  EXPECT_FALSE(none.ok);
  EXPECT_EQ(none.body, "Primero elige una canción en «🎵 Música»");
  // The refusal does not write a default record either.
  EXPECT_FALSE(fs::exists(brand() / "music.json"));

  ASSERT_TRUE(test::make_song(cs.tmp() / "short.mp3", 1.5));  // shorter than the clips: it loops
  ASSERT_TRUE(pick(cs.tmp() / "short.mp3").ok);

  auto with_sound = add_music(voiced);
  ASSERT_TRUE(with_sound.ok) << with_sound.body;
  const fs::path mixed = cs.clips() / "clip_1_chat_musica2.mp4";
  EXPECT_TRUE(with_sound.body.starts_with(R"({"path":)" + test::json_path(mixed))) << with_sound.body;
  // Equal checksums of the video stream mean the picture was copied and not encoded again.
  EXPECT_EQ(test::video_stream_md5(mixed), test::video_stream_md5(voiced));
  // The fallbacks differ, 0 against -1, so two failed measurements cannot pass as equal.
  EXPECT_NEAR(probe_duration(mixed).value_or(0), probe_duration(voiced).value_or(-1), 0.1);
  EXPECT_EQ(test::stream_kinds(mixed), "video,audio");
  EXPECT_TRUE(fs::exists(cs.clips() / "clip_1_chat_musica2.jpg"));

  auto without_sound = add_music(silent);
  ASSERT_TRUE(without_sound.ok) << without_sound.body;
  const fs::path scored = cs.clips() / "clip_2_chat_musica.mp4";
  // The source is still without sound after the mix: only the new file gains an audio stream.
  EXPECT_EQ(test::stream_kinds(silent), "video");
  EXPECT_EQ(test::stream_kinds(scored), "video,audio");
  EXPECT_EQ(test::video_stream_md5(scored), test::video_stream_md5(silent));
  EXPECT_NEAR(probe_duration(scored).value_or(0), 2, 0.1);

  EXPECT_EQ(test::read_file(cs.clips() / "clip_1_chat_musica.mp4"), "earlier result");
  EXPECT_EQ(test::read_file(cs.clips() / "clip_1_chat_musica.tmp.mp4"), "earlier temporary");
  // Names with a leading dot would be working files left in the folder.
  for (const auto& name : test::names_in(cs.clips())) EXPECT_FALSE(name.starts_with(".")) << name;
}

TEST_F(MusicTest, TheMixTakesItsLengthsFromTheHeadersAndItsStillFromTheClip) {
  // A clip cut from recorded segments as the application cuts them, with
  // its still; and a clip of another shape without one.
  fs::create_directories(cs.clips());
  auto segments = test::make_segments(cs.tmp() / "session", 6);
  auto cut = save_clip(segments, cs.clips(), "chat");
  ASSERT_TRUE(cut) << cut.error();
  // The first clip must have a still and the second has none, so the loop covers a mix made with
  // and without one beside its source.
  ASSERT_TRUE(cut->thumbnail);
  const fs::path plain = cs.clips() / "clip_2_chat.mp4";
  ASSERT_TRUE(test::make_test_clip(plain, {.seconds = 3}));
  ASSERT_TRUE(test::make_song(cs.tmp() / "song.mp3", 20));
  ASSERT_TRUE(pick(cs.tmp() / "song.mp3").ok);

  // ffprobe runs are logged; the mixes should need none.
  const fs::path probes = cs.tmp() / "probes";
  test::FakeTool ffprobe("ffprobe", test::logging_script(probes, test::real_tool("ffprobe")));
  double position = 0;
  for (const fs::path& clip : {cut->path, plain}) {
    SCOPED_TRACE(clip.filename().string());
    auto mixed = add_music(clip);
    ASSERT_TRUE(mixed.ok) << mixed.body;
    // Must come before the probe_duration calls below, which run ffprobe themselves.
    EXPECT_FALSE(fs::exists(probes)) << "the mix ran ffprobe";
    const fs::path made = mixed.body.substr(9, mixed.body.find('"', 9) - 9);
    fs::path still = made;
    still.replace_extension("jpg");
    EXPECT_NE(mixed.body.find(R"("thumbnail":)" + test::json_path(still)), std::string::npos) << mixed.body;
    // The length the reply gives and the position advanced by are ffprobe's
    // to the last bit.
    auto reply = parse_json(mixed.body);
    ASSERT_TRUE(reply && reply->find("durationSecs"));
    EXPECT_EQ(reply->find("durationSecs")->as_double(), probe_duration(made).value());
    // The position moves by the length of the source clip, not of the new file. The sums are made
    // in the same order as the mixes, so the doubles can be compared exactly.
    position += probe_duration(clip).value();
    EXPECT_EQ(music_load().position, position);
    // The still is the picture a still made afresh from the new file gives,
    // byte for byte.
    const std::string given = test::read_file(still);
    ASSERT_TRUE(make_thumbnail(made, cs.tmp() / "fresh.jpg"));
    // Two empty reads would compare equal, so an empty still is ruled out first.
    EXPECT_FALSE(given.empty());
    EXPECT_TRUE(given == test::read_file(cs.tmp() / "fresh.jpg")) << "the still differs from the new clip's own";
    // Clears what this round's own measurements logged, so that the next clip's check starts from
    // no log.
    fs::remove(probes);
  }
}

TEST_F(MusicTest, TwoMixesAtOnceGetConsecutiveStretchesOfTheSongAndTwoFiles) {
  fs::create_directories(cs.clips());
  const fs::path clip = cs.clips() / "clip_1_chat.mp4";
  ASSERT_TRUE(test::make_test_clip(clip, {.seconds = 3}));
  ASSERT_TRUE(test::make_song(cs.tmp() / "long.mp3", 20));
  ASSERT_TRUE(pick(cs.tmp() / "long.mp3").ok);
  const double length = probe_duration(clip).value();

  // Every ffmpeg run writes its arguments to a file of its own.
  const fs::path calls = cs.tmp() / "calls";
  fs::create_directories(calls);
  // $$ is the shell's process id, so two runs at the same time write to different files and cannot
  // mix their lines. The exec then turns the same process into the real ffmpeg.
  test::FakeTool ffmpeg(
      "ffmpeg", fmt::format("for a in \"$@\"; do printf '%s\\n' \"$a\"; done > {}/$$\nexec {} \"$@\"",
                            test::shell_quote(calls.native()), test::shell_quote(test::real_tool("ffmpeg")->native())));
  std::string replies[2];
  // Each thread writes only its own element, and the replies are read after both joins, so no lock
  // is needed.
  std::thread first([&] { replies[0] = add_music(clip).body; });
  std::thread second([&] { replies[1] = add_music(clip).body; });
  first.join();
  second.join();

  std::vector<std::string> starts;
  for (const auto& name : test::names_in(calls)) {
    const std::string args = test::read_file(calls / name);
    // "atrim=start=" has 12 characters, and the value ends at the next comma:
    // "atrim=start=3.000,..." gives "3.000". Runs without the filter are left out.
    const auto at = args.find("atrim=start=");
    if (at != std::string::npos) starts.push_back(args.substr(at + 12, args.find(',', at) - at - 12));
  }
  // Either thread may get the first stretch and the files are listed by process id, so the order
  // says nothing.
  std::ranges::sort(starts);
  // One mix starts at the beginning and the other where the first ends, at about 3 s. Two mixes
  // reading the same position would both show 0.000.
  EXPECT_EQ(starts, (std::vector<std::string>{"0.000", fmt::format("{:.3f}", length)}));
  EXPECT_NEAR(music_load().position, 2 * length, 1e-6);
  std::vector<std::string> paths;
  for (const auto& reply : replies) {
    const fs::path mixed = reply.substr(9, reply.find('"', 9) - 9);
    paths.push_back(mixed.filename().string());
    EXPECT_EQ(test::video_stream_md5(mixed), test::video_stream_md5(clip)) << reply;
  }
  std::ranges::sort(paths);
  EXPECT_EQ(paths, (std::vector<std::string>{"clip_1_chat_musica.mp4", "clip_1_chat_musica2.mp4"}));
}

TEST_F(MusicTest, AFailingMixLeavesNothingButTheAdvancedPosition) {
  fs::create_directories(cs.clips());
  const fs::path clip = cs.clips() / "clip_1_chat.mp4";
  ASSERT_TRUE(test::make_test_clip(clip, {.seconds = 2}));
  fs::create_directories(cs.clips() / "Clientes");
  ASSERT_TRUE(test::make_song(cs.tmp() / "song.mp3", 5));
  ASSERT_TRUE(pick(cs.tmp() / "song.mp3").ok);
  // Taken once the clip and the subfolder exist, so that any later difference comes from a mix.
  const auto before = test::names_in(cs.clips());

  // A folder is refused even inside the clips folder, and a file that does exist is refused when
  // it lies outside it.
  const struct {
    fs::path path;
    std::string error;
  } refused[] = {
      {cs.clips(), "El clip ya no existe"},
      {cs.clips() / "Clientes", "El clip ya no existe"},
      {cs.tmp() / "song.mp3", "Ruta fuera de la carpeta de clips"},
  };
  for (const auto& r : refused) EXPECT_EQ(add_music(r.path).body, r.error) << r.path;
  // A refusal comes before a stretch of the song is taken, so the position has not moved.
  EXPECT_EQ(music_load().position, 0);

  {
    test::FakeTool ffmpeg("ffmpeg", "echo 'Conversion failed!' >&2\nexit 1");
    auto failed = add_music(clip);
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.body, "No pude poner la música: ffmpeg: Conversion failed!");
  }
  {
    test::FakeTool ffmpeg("ffmpeg", "exit 1");
    // With nothing on the error output to quote, the reply falls back to a fixed word.
    EXPECT_EQ(add_music(clip).body, "No pude poner la música: ffmpeg: falló");
  }
  // A mix whose output never grows is ended, not waited for.
  const fs::path pid_file = cs.tmp() / "ffmpeg.pid";
  {
    test::FakeTool ffmpeg("ffmpeg", test::hanging_script(pid_file));
    // A short limit for this block only, so the hanging tool is given up after about 300 ms.
    ScopedStallLimit stall(std::chrono::milliseconds(300));
    EXPECT_EQ(add_music(clip).body, "No pude poner la música: ffmpeg stalled");
  }
  // The script wrote down its own process id, which lets the test check that this very process has
  // ended.
  auto hung = test::wait_for_pid(pid_file);
  ASSERT_TRUE(hung);
  EXPECT_TRUE(test::process_gone(*hung));
  EXPECT_EQ(test::names_in(cs.clips()), before);
  // Each of the three failed mixes had already taken its stretch, and none gives it back: 3 * 2 s
  // = 6 s. That is past the end of the 5 s song, so the stored position is not wrapped to the
  // song's length.
  EXPECT_NEAR(music_load().position, 3 * probe_duration(clip).value(), 1e-6);
}

}  // namespace
}  // namespace kv
