// Which links start a recording, and which of them bring a chat source.
#include <gtest/gtest.h>

#include "engine/base/text.h"
#include "engine/capture/links.h"

namespace kv {
namespace {

// Most of the space here is multi-byte, such as U+00A0 and U+3000, so trimming has to match whole
// characters rather than single bytes. Space inside the text, as in "a b", must survive.
TEST(StreamLinks, TrimRemovesUnicodeSpaceOnlyAtTheEnds) {
  struct Case {
    std::string_view in, out;
  };
  const Case cases[] = {
      {"  test: \t\n", "test:"},
      {"\u00a0https://twitch.tv/abc\u3000", "https://twitch.tv/abc"},
      {"\u2028\u200a x \u2029", "x"},
      {"a b", "a b"},
      {"\u200b x", "\u200b x"},  // a zero-width space is not white space
      {"", ""},
      {" \u00a0 ", ""},
      {"x\xe3", "x\xe3"},  // a cut-off sequence at the end is left alone
  };
  for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.in), c.out) << c.in;
}

TEST(StreamLinks, OnlyTheTestSourceAndWebLinksAreRecordable) {
  EXPECT_TRUE(is_recordable_link("test:"));
  EXPECT_TRUE(is_recordable_link("https://kick.com/x"));
  EXPECT_TRUE(is_recordable_link("http://example.org"));
  for (std::string_view bad :
       {"test:x", "HTTPS://twitch.tv/abc", "ftp://a/b", "twitch.tv/abc", "", "Test:", "file:///etc/passwd", "-f"})
    EXPECT_FALSE(is_recordable_link(bad)) << bad;
}

TEST(StreamLinks, TwitchChannel) {
  struct Case {
    std::string_view link;
    // No value means the link brings no chat source.
    std::optional<std::string> channel;
  };
  // Lengths from 3 to 25 pass, with 2 and 26 refused as the neighbours of the range. Site pages
  // such as "videos" are refused whatever their case, as "Directory" shows, and lookalike hosts
  // and user parts before the host do not match.
  const Case cases[] = {
      {"https://twitch.tv/Some_Streamer", "some_streamer"},
      {"https://www.twitch.tv/abc?x=1", "abc"},
      {"https://m.twitch.tv/abc/videos", "abc"},
      {"https://www.www.m.m.twitch.tv/abc#chat", "abc"},
      {"http://twitch.tv/abc", "abc"},
      {"https://m.www.twitch.tv/abc", std::nullopt},  // www only before m
      {"https://twitch.tv", std::nullopt},            // no "/" after the host
      {"https://twitch.tv/", std::nullopt},
      {"https://twitch.tv/ab", std::nullopt},                                        // 2 characters
      {"https://twitch.tv/abcdefghijklmnopqrstuvwxy", "abcdefghijklmnopqrstuvwxy"},  // 25
      {"https://twitch.tv/abcdefghijklmnopqrstuvwxyz", std::nullopt},                // 26
      {"https://twitch.tv/videos", std::nullopt},
      {"https://twitch.tv/Directory", std::nullopt},
      {"https://twitch.tv/downloads", std::nullopt},
      {"https://twitch.tv/a-b-c", std::nullopt},
      {"https://twitch.tv/caf\u00e9s", std::nullopt},
      {"https://twitch.tv.evil.com/abc", std::nullopt},
      {"https://user@twitch.tv/abc", std::nullopt},
      {"https://clips.twitch.tv/abc", std::nullopt},
      {"https://kick.com/abc", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(twitch_channel_of(c.link), c.channel) << c.link;
}

// The rules differ from Twitch's: two characters are enough, "-" is allowed and there is no "m."
// host. Site pages are again refused in any case.
TEST(StreamLinks, KickChannel) {
  struct Case {
    std::string_view link;
    std::optional<std::string> channel;
  };
  const Case cases[] = {
      {"https://kick.com/ab", "ab"},  // 2 characters are enough here
      {"https://www.kick.com/Some-One_2?x", "some-one_2"},
      {"https://kick.com/a", std::nullopt},
      {"https://kick.com/a.b", std::nullopt},
      {"https://m.kick.com/abc", std::nullopt},
      {"https://kick.com/categories", std::nullopt},
      {"https://kick.com/Following", std::nullopt},
      {"https://kick.com", std::nullopt},
      {"https://twitch.tv/abc", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(kick_channel_of(c.link), c.channel) << c.link;
}

TEST(StreamLinks, YoutubeLink) {
  for (std::string_view yes : {"https://youtube.com/@x", "https://www.youtube.com/watch?v=1",
                               "https://m.youtube.com/live/1", "https://youtu.be/abc"})
    EXPECT_TRUE(is_youtube_link(yes)) << yes;
  for (std::string_view no : {"http://www.youtube.com/watch?v=1", "https://music.youtube.com/x", "https://youtube.com",
                              "https://www.youtube.com.evil.org/x", "https://youtu.be"})
    EXPECT_FALSE(is_youtube_link(no)) << no;
}

// An empty name passes because no character in it breaks the rule, so a caller that needs a name
// must check the length itself.
TEST(StreamLinks, ChannelCharacters) {
  EXPECT_TRUE(channel_chars_ok(""));
  EXPECT_TRUE(channel_chars_ok("Az09-_"));
  for (std::string_view no : {"a.b", "a b", "a/b", "\u00e9", "a@b"}) EXPECT_FALSE(channel_chars_ok(no)) << no;
}

}  // namespace
}  // namespace kv
