// The music store: reading rules of music.json and the three synchronous
// music commands through the dispatcher, on a temporary HOME.
#include "desktop/editing/music_store.h"

#include <gtest/gtest.h>

#include "desktop/current_profile.h"
#include "support/command_harness.h"
#include "support/fake_app_handle.h"
#include "support/temp_home.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

// Replies are compared as whole texts, so key order and number form count: songSecs and position
// print as 0.0, volume as the integer 30.
const std::string kDefaultsReply =
    R"({"song":null,"name":null,"songSecs":0.0,"volume":30,"auto":false,"position":0.0})";

// The members depend on their order: home redirects HOME before app and state are built, and goes
// last because members are destroyed in reverse.
class MusicStore : public ::testing::Test {
 protected:
  test::TempHome home;
  test::FakeAppHandle app;
  std::unique_ptr<AppState> state = test::make_test_state();

  // The current profile is process-wide and outlives the fixture, so a test that fails halfway
  // through a switch would otherwise leave its id to the next test.
  ~MusicStore() override { set_current_profile(""); }

  fs::path folder() const { return home.data_dir() / "brand"; }
  fs::path music_json() const { return folder() / "music.json"; }
  fs::path song() const { return folder() / "song.mp3"; }

  test::CommandOutcome call(std::string_view name, std::string args = "{}") {
    return test::invoke_command(*state, app, name, std::move(args));
  }
  // Writes the text raw instead of going through music_set, so a test can store records the
  // command would refuse.
  void store(std::string_view text) {
    fs::create_directories(folder());
    test::write_file(music_json(), text);
  }
  // Only puts quotes around the path and escapes nothing, so it is valid JSON as long as the path
  // holds no quote or backslash.
  std::string stored_song() const { return "\"" + song().string() + "\""; }
};

TEST_F(MusicStore, WithoutAFileTheDefaultsAnswerAndNothingIsWritten) {
  auto got = call("music_get");
  ASSERT_TRUE(got.ok) << got.body;
  EXPECT_EQ(got.body, kDefaultsReply);
  EXPECT_FALSE(fs::exists(music_json()));
}

TEST_F(MusicStore, ReadingRulesOfTheStoredFile) {
  fs::create_directories(folder());
  test::write_file(song(), "id3");
  // What both full records must read back as: the integer 180 comes out as 180.0, and the unknown
  // key "other" is left out of the reply.
  const std::string read_back =
      R"({"song":)" + stored_song() + R"(,"name":"Tema.MP3","songSecs":180.0,"volume":55,"auto":true,"position":12.5})";
  struct Case {
    std::string file;
    std::string reply;
  };
  // A record may be an object or an array in the order song, name, songSecs, volume, auto,
  // position; a seventh element is a fault. A repeated key is a fault too, rather than the last
  // one winning. 4294967296 is 2^32, one more than 32 unsigned bits hold.
  const Case cases[] = {
      {R"({"song":)" + stored_song() +
           R"(,"name":"Tema.MP3","songSecs":180,"volume":55,"auto":true,"position":12.5,"other":[1]})",
       read_back},
      {"[" + stored_song() + R"(,"Tema.MP3",180,55,true,12.5])", read_back},
      {R"({"volume":55})", R"({"song":null,"name":null,"songSecs":0.0,"volume":55,"auto":false,"position":0.0})"},
      {R"(["x"])", kDefaultsReply},  // a song that is gone: the defaults with the stored volume
      {R"({"song":"/no/such/song.mp3","volume":70,"auto":true,"position":9})",
       R"({"song":null,"name":null,"songSecs":0.0,"volume":70,"auto":false,"position":0.0})"},
      // Any fault makes the whole record the defaults.
      {R"({"volume":55,"volume":56})", kDefaultsReply},
      {"[null,null,0,55,false,0,0]", kDefaultsReply},
      {R"({"volume":-1})", kDefaultsReply},
      {R"({"volume":1.5})", kDefaultsReply},
      {R"({"volume":4294967296})", kDefaultsReply},
      {R"({"volume":"55"})", kDefaultsReply},
      {R"({"auto":1})", kDefaultsReply},
      {R"({"name":7})", kDefaultsReply},
      {R"({"volume":55} x)", kDefaultsReply},
      {"\xff", kDefaultsReply},
      {"", kDefaultsReply},
  };
  for (const auto& c : cases) {
    store(c.file);
    auto got = call("music_get");
    ASSERT_TRUE(got.ok) << c.file;
    EXPECT_EQ(got.body, c.reply) << c.file;
    EXPECT_EQ(test::read_file(music_json()), c.file) << "reading rewrote the file";
  }
}

TEST_F(MusicStore, SetAndClearKeepWhatTheyDoNotChange) {
  fs::create_directories(folder());
  test::write_file(song(), "id3");
  test::write_file(folder() / "song.wav", "riff");  // a leftover of another kind goes too
  // A position other than zero shows that music_set, which is given only volume and auto, carries
  // the rest of the record over.
  store(R"({"song":)" + stored_song() + R"(,"name":"Tema.MP3","songSecs":180,"volume":30,"auto":false,"position":40})");

  struct Case {
    std::string args;
    std::string volume;  // stored
  };
  // A volume above 100 is capped, so 150 is stored as 100, while 0 is kept and not taken for
  // "unset". 55 comes last because the checks below expect it on disk.
  const Case cases[] = {{R"({"volume":150,"auto":true})", "100"},
                        {R"({"volume":0,"auto":true})", "0"},
                        {R"({"volume":55,"auto":true})", "55"}};
  for (const auto& c : cases) {
    auto got = call("music_set", c.args);
    ASSERT_TRUE(got.ok) << got.body;
    EXPECT_EQ(got.body, R"({"song":)" + stored_song() + R"(,"name":"Tema.MP3","songSecs":180.0,"volume":)" + c.volume +
                            R"(,"auto":true,"position":40.0})");
  }
  // The file is indented by two spaces and ends without a newline, unlike the compact reply.
  EXPECT_EQ(test::read_file(music_json()), "{\n  \"song\": " + stored_song() +
                                               ",\n  \"name\": \"Tema.MP3\",\n  \"songSecs\": 180.0,\n"
                                               "  \"volume\": 55,\n  \"auto\": true,\n  \"position\": 40.0\n}");
  // Unlike 150, these never reach the cap: a negative or fractional volume, or a missing auto,
  // fails while the arguments are read. The volume of 55 after music_clear shows that nothing was
  // stored.
  for (const char* bad : {R"({"volume":-1,"auto":true})", R"({"volume":1.5,"auto":true})", R"({"volume":5})"}) {
    auto refused = call("music_set", bad);
    EXPECT_FALSE(refused.ok) << bad;
    EXPECT_TRUE(refused.body.starts_with("invalid args `")) << refused.body;
  }

  // Clearing resets auto and position along with the song, but the volume stays.
  auto cleared = call("music_clear");
  ASSERT_TRUE(cleared.ok) << cleared.body;
  EXPECT_EQ(cleared.body, R"({"song":null,"name":null,"songSecs":0.0,"volume":55,"auto":false,"position":0.0})");
  EXPECT_FALSE(fs::exists(song()));
  EXPECT_FALSE(fs::exists(folder() / "song.wav"));
  EXPECT_EQ(call("music_get").body, cleared.body);
}

TEST_F(MusicStore, EachProfileHasItsOwnSong) {
  fs::create_directories(folder());
  test::write_file(song(), "id3");
  store(R"({"song":)" + stored_song() + R"(,"volume":80})");
  // With an id set, the record is looked for in brand/<id>, so the song stored one level up is not
  // seen and the defaults answer.
  set_current_profile("0a1b2c3d4e5f");
  EXPECT_EQ(call("music_get").body, kDefaultsReply);
  ASSERT_TRUE(call("music_set", R"({"volume":10,"auto":false})").ok);
  EXPECT_TRUE(fs::exists(folder() / "0a1b2c3d4e5f" / "music.json"));
  set_current_profile("");
  // The write made under the other profile, volume 10, must not have touched the 80 stored here.
  EXPECT_TRUE(call("music_get").body.find(R"("volume":80)") != std::string::npos);
}

}  // namespace
}  // namespace kv
