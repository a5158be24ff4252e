/*
 * Checks how text, links and tool paths are settled before an outside media tool is run, and how a
 * preferred encoder is remembered. Most tests push a table of cases through one function and use
 * SCOPED_TRACE to name the failing row. The lookup tests build files in a temporary folder because
 * the results depend on what exists on disk, and set PATH so that the machine's own tools cannot
 * change them. The last two tests touch process-wide state, so they look at it first rather than
 * expect a fresh process.
 */
#include <cstdlib>

#include <gtest/gtest.h>

#include "engine/base/text.h"
#include "engine/capture/links.h"
#include "engine/media/encode.h"
#include "engine/media/tool_lookup.h"
#include "support/temp_home.h"

namespace fs = std::filesystem;

namespace kv {
namespace {

// The text is cut at the first line feed and then trimmed, so "\r\nsecond" gives an empty string
// instead of moving on to "second".
TEST(FirstLine, TakesTheFirstLineTrimmed) {
  struct Case {
    std::string_view text, expected;
  };
  // A hex escape swallows every hex digit after it, so the letter that follows one here must lie
  // outside a to f, as in "\xA0kept".
  const Case cases[] = {
      {"", ""},
      {"True\r\n", "True"},
      {"https://a.example/x.m3u8\nhttps://a.example/y.m3u8\n", "https://a.example/x.m3u8"},
      {"  spaced out \t\nnext", "spaced out"},
      {"no line feed at all ", "no line feed at all"},
      {"\r\nsecond", ""},
      {"a\rb\nc", "a\rb"},                       // a lone carriage return stays inside the line
      {"\xC2\xA0wide\xE3\x80\x80\n", "wide"},    // Unicode white space is trimmed too
      {"\xA0kept\xC2", "\xA0kept\xC2"},          // stray bytes are not white space
      {"\xC0\xA0overlong", "\xC0\xA0overlong"},  // nor is an overlong space
  };
  for (const auto& c : cases) {
    // PrintToString escapes control characters and stray bytes, which keeps the trace readable.
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    EXPECT_EQ(first_line(c.text), c.expected);
  }
}

// Trailing slashes go before "/live" is added, so "@canal//" does not become "@canal///live", and
// an address that already ends in "/live" gets no second one. Other links come back unchanged,
// down to the final slash of the Twitch one.
TEST(YoutubeLiveUrl, TurnsOnlyChannelPagesIntoLiveAddresses) {
  struct Case {
    std::string_view link, expected;
  };
  const Case cases[] = {
      {"https://www.youtube.com/@canal", "https://www.youtube.com/@canal/live"},
      {"https://www.youtube.com/@canal//", "https://www.youtube.com/@canal/live"},
      {"https://youtube.com/channel/UC123/", "https://youtube.com/channel/UC123/live"},
      {"https://www.youtube.com/@canal/live", "https://www.youtube.com/@canal/live"},
      {"https://www.youtube.com/watch?v=abc", "https://www.youtube.com/watch?v=abc"},
      {"https://youtu.be/abc", "https://youtu.be/abc"},
      {"https://www.twitch.tv/canal/", "https://www.twitch.tv/canal/"},
      {"https://www.youtube.com", "https://www.youtube.com"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.link));
    EXPECT_EQ(youtube_live_url(c.link), c.expected);
  }
}

TEST(ToolsDir, EnvironmentFirstThenAnExecutableFolderHoldingFfmpeg) {
  test::TempDir dir;
  const fs::path with = dir.path() / "with";
  const fs::path without = dir.path() / "without";
  const fs::path folder_named_ffmpeg = dir.path() / "odd";
  test::write_file(with / "ffmpeg", "");
  // Holds ffprobe alone, to show that ffmpeg is the file that marks a tools folder.
  test::write_file(without / "ffprobe", "");
  fs::create_directories(folder_named_ffmpeg / "ffmpeg");
  struct Case {
    // The optional keeps an unset variable apart from one set to an empty string; only the unset
    // one lets the executable's folder decide.
    std::optional<std::string> env;
    std::optional<fs::path> exe;
    std::optional<fs::path> expected;
  };
  const Case cases[] = {
      {"/some/tools", with / "kestravo", fs::path("/some/tools")},
      {"", with / "kestravo", fs::path("")},  // set but empty is still taken, unchanged
      {"relative/../tools", std::nullopt, fs::path("relative/../tools")},
      {std::nullopt, with / "kestravo", with},
      {std::nullopt, without / "kestravo", std::nullopt},
      {std::nullopt, folder_named_ffmpeg / "kestravo", folder_named_ffmpeg},  // any kind of entry
      {std::nullopt, fs::path("kestravo"), std::nullopt},                     // no folder part
      {std::nullopt, std::nullopt, std::nullopt},                             // executable unknown
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env.value_or("(unset)") + " " + (c.exe ? c.exe->string() : "(unknown)"));
    EXPECT_EQ(tools_dir_from(c.env, c.exe), c.expected);
  }
}

TEST(ToolPath, ToolsFolderFirstThenSetUpsYtdlpThenTheSearchPath) {
  test::TempDir dir;
  // The extra MacOS level gives each tools folder a parent of its own. Without it, "../Resources"
  // would be one shared folder and the bundled copy would turn up for plain too.
  const fs::path plain = dir.path() / "plain" / "MacOS";
  const fs::path bundled = dir.path() / "bundled" / "MacOS";
  const fs::path resources = dir.path() / "resources" / "MacOS";
  const fs::path ffmpeg_only = dir.path() / "ffmpeg-only";
  const fs::path set_up = dir.path() / "set-up";
  const fs::path nothing_set_up = dir.path() / "nothing";
  for (const fs::path& t : {plain, bundled, resources}) {
    test::write_file(t / "ffmpeg", "");
    test::write_file(t / "yt-dlp", "");
  }
  test::write_file(bundled / "ytdlp" / "yt-dlp_macos", "");
  // This second copy lets the bundled rows prove that the ytdlp folder inside the tools folder is
  // tried before Resources.
  test::write_file(bundled / ".." / "Resources" / "ytdlp" / "yt-dlp_macos", "");
  test::write_file(resources / ".." / "Resources" / "ytdlp" / "yt-dlp_macos", "");
  test::write_file(ffmpeg_only / "ffmpeg", "");
  test::write_file(set_up / "ytdlp" / "yt-dlp", "");
  // A decoy: the last row must still give the bare name although this file exists.
  test::write_file(set_up / "ffmpeg", "");
  fs::create_directories(nothing_set_up);
  // A yt-dlp on the search path loses to set-up's copy: it is the system's
  // own, too old for live sites.
  const fs::path bin = dir.path() / "bin";
  test::write_file(bin / "yt-dlp", "#!/bin/sh\n");
  fs::permissions(bin / "yt-dlp", fs::perms::owner_all);
  test::ScopedEnv path("PATH", bin.string());
  struct Case {
    std::optional<fs::path> tools;
    fs::path set_up;
    std::string name;
    fs::path expected;
  };
  // Paths compare element by element, without resolving "..", so the expected value for resources
  // has to be spelled exactly as the lookup joins it. A bare name means that no particular copy
  // was chosen.
  const Case cases[] = {
      {std::nullopt, nothing_set_up, "ffmpeg", "ffmpeg"},
      {std::nullopt, nothing_set_up, "yt-dlp", "yt-dlp"},
      {plain, nothing_set_up, "ffmpeg", plain / "ffmpeg"},
      {plain, nothing_set_up, "ffprobe", "ffprobe"},  // not in the folder: the search path finds it
      {plain, nothing_set_up, "yt-dlp", plain / "yt-dlp"},
      {bundled, nothing_set_up, "yt-dlp", bundled / "ytdlp" / "yt-dlp_macos"},  // wins over the plain yt-dlp
      {resources, nothing_set_up, "yt-dlp", resources / ".." / "Resources" / "ytdlp" / "yt-dlp_macos"},
      {bundled, nothing_set_up, "ffmpeg", bundled / "ffmpeg"},
      {std::nullopt, set_up, "yt-dlp", set_up / "ytdlp" / "yt-dlp"},
      {ffmpeg_only, set_up, "yt-dlp", set_up / "ytdlp" / "yt-dlp"},  // a tools folder without one
      {plain, set_up, "yt-dlp", plain / "yt-dlp"},                   // the tools folder still comes first
      {bundled, set_up, "yt-dlp", bundled / "ytdlp" / "yt-dlp_macos"},
      {std::nullopt, set_up, "ffmpeg", "ffmpeg"},  // set-up keeps only yt-dlp and whisper-cli
  };
  for (const auto& c : cases) {
    SCOPED_TRACE((c.tools ? c.tools->string() : "(none)") + " " + c.set_up.filename().string() + " " + c.name);
    EXPECT_EQ(tool_path_in(c.tools, c.name, c.set_up), c.expected);
  }
}

// For whisper-cli the order is the tools folder, PATH, then set-up's copy, whereas for yt-dlp
// set-up's copy comes before PATH. Changing the shared lookup must keep both orders.
TEST(ToolPath, WhisperCliOfTheUserWinsOverTheOneSetUpBuilt) {
  test::TempDir dir;
  const fs::path user_bin = dir.path() / "bin";
  const fs::path empty_bin = dir.path() / "empty";
  const fs::path not_executable = dir.path() / "noexec";
  const fs::path set_up = dir.path() / "set-up";
  fs::create_directories(empty_bin);
  test::write_file(user_bin / "whisper-cli", "#!/bin/sh\n");
  fs::permissions(user_bin / "whisper-cli", fs::perms::owner_all);
  test::write_file(not_executable / "whisper-cli", "");
  fs::create_directories(dir.path() / "folder" / "whisper-cli");
  test::write_file(set_up / "whisper-cli", "");

  // The empty folder stands first, so the search has to go on past a folder without the program.
  const std::string user_path = empty_bin.string() + ":" + user_bin.string();
  EXPECT_EQ(find_on_search_path("whisper-cli", user_path), user_bin / "whisper-cli");
  // Neither entry counts: one is a file without execute permission, the other a folder that merely
  // has the right name.
  EXPECT_EQ(find_on_search_path("whisper-cli", not_executable.string() + ":" + (dir.path() / "folder").string()),
            std::nullopt);
  EXPECT_EQ(find_on_search_path("whisper-cli", ""), std::nullopt);

  {
    test::ScopedEnv path("PATH", user_path);
    // The hit on PATH only rules out set-up's copy; the result is the bare name, not the full path
    // that was found.
    EXPECT_EQ(tool_path_in(std::nullopt, "whisper-cli", set_up), "whisper-cli");
  }
  {
    test::ScopedEnv path("PATH", empty_bin.string());
    EXPECT_EQ(tool_path_in(std::nullopt, "whisper-cli", set_up), set_up / "whisper-cli");
    EXPECT_EQ(tool_path_in(std::nullopt, "whisper-cli", empty_bin), "whisper-cli");  // set-up built none
    // The tools folder's own copy comes first.
    EXPECT_EQ(tool_path_in(user_bin, "whisper-cli", set_up), user_bin / "whisper-cli");
  }
}

TEST(YtdlpBaseCommand, WithoutAToolsFolderNamesNoFfmpegLocation) {
  // The expected list below has no ffmpeg location, which holds only while no tools folder is
  // known.
  if (std::getenv("KESTRAVO_TOOLS_DIR") || tools_dir()) GTEST_SKIP() << "this process has a tools folder";
  // The program is set-up's yt-dlp where set-up has run, else the bare name.
  const std::vector<std::string> expected = {tool_path("yt-dlp").string(), "--quiet", "--no-warnings", "--no-progress",
                                             "--no-playlist"};
  EXPECT_EQ(ytdlp_base_command(), expected);
}

TEST(RememberedEncoder, FirstWriterWins) {
  // The slot is process-wide: whatever an earlier test of this process stored stays.
  const auto before = preferred_encoder();
  remember_encoder(1);
  remember_encoder(0);
  // With an empty slot, 1 is stored and the later 0 is ignored, giving 1. If 0 was already there,
  // both calls are ignored and 0 remains.
  EXPECT_EQ(preferred_encoder(), before.value_or(1));
}

}  // namespace
}  // namespace kv
