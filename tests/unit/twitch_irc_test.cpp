/*
 * Follows Twitch chat from login to reconnecting, with no network. Received bytes go through
 * IrcLineBuffer, which cuts them into lines and keeps an unfinished one for the next feed; a line
 * then loses its trailing space, is classified, and is parsed as a chat message. The backoff tests
 * cover the growing wait between attempts and how a stop request ends it. Time is passed in
 * throughout, so no test sleeps.
 */
#include "engine/chat/twitch_irc.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/base/text.h"
#include "engine/chat/twitch_reader.h"

namespace kv {
namespace {

using namespace std::chrono_literals;

TEST(TwitchLogin, IsFourLinesInOrderEachEndedByCrLf) {
  EXPECT_EQ(twitch_login_text(76789, "ibai"),
            "CAP REQ :twitch.tv/tags\r\nPASS KWELDRAPOX\r\nNICK justinfan76789\r\nJOIN #ibai\r\n");
}

// The number is 10000 plus the nanoseconds within the second modulo 90000, which keeps it at five
// digits from 10000 to 99999.
TEST(TwitchLogin, NickNumberComesFromTheSubSecondNanoseconds) {
  using std::chrono::system_clock;
  // The clock's own tick may be coarser than a nanosecond, so the cast is needed to build its time
  // point.
  auto at = [](std::chrono::nanoseconds since_epoch) {
    return system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(since_epoch));
  };
  // 123456789 % 90000 = 66789; whole seconds do not count.
  EXPECT_EQ(twitch_nick_number(at(1'700'000'000s + 123'456'789ns)), 76789u);
  EXPECT_EQ(twitch_nick_number(at(0ns)), 10000u);
  EXPECT_EQ(twitch_nick_number(at(89'999ns)), 99999u);
  // A time before the epoch has no usable count and gives the fixed number 4242.
  EXPECT_EQ(twitch_nick_number(at(-1s)), 4242u);
}

struct ParseCase {
  const char* name;
  std::string line;
  std::optional<std::string> user;  // nothing: no message
  std::string text;
  bool privileged;
};

TEST(TwitchParseChatLine, TableOfLines) {
  // The nick is left out so that each case can put its own in front. The user part is "u", so a
  // parser that read the name from there would not give "ana".
  const std::string tail = "!u@u.tmi.twitch.tv PRIVMSG #canal :hola";
  // Privilege comes from the badges tag alone: a display name of "moderator/1" gives none. A name
  // is dropped when it ends in lower-case "bot" or is exactly one of the listed services, so
  // "streamelements2" stays. "ot" is shorter than the ending and checks that the comparison does
  // not run off the front.
  const std::vector<ParseCase> cases = {
      {"broadcaster badge", "@badges=broadcaster/1,subscriber/12;color=#FF0000 :ana" + tail, "ana", "hola", true},
      {"moderator badge", "@badges=moderator/1 :ana" + tail, "ana", "hola", true},
      {"vip badge", "@color=;badges=vip/1;mod=0 :ana" + tail, "ana", "hola", true},
      {"subscriber only", "@badges=subscriber/0 :ana" + tail, "ana", "hola", false},
      {"badge text outside badges tag", "@display-name=moderator/1;badges= :ana" + tail, "ana", "hola", false},
      {"no tags is never privileged", ":ana" + tail, "ana", "hola", false},
      {"all leading colons removed", "::ana" + tail, "ana", "hola", false},
      {"prefix without bang is the nick", ":ana PRIVMSG #canal :hola", "ana", "hola", false},
      {"empty text", ":ana!a@a PRIVMSG #canal :", "ana", "", false},
      {"text keeps later colons", ":ana!a@a PRIVMSG #canal :a :b", "ana", "a :b", false},
      {"nightbot dropped", ":nightbot" + tail, std::nullopt, "", false},
      {"moobot dropped", ":moobot" + tail, std::nullopt, "", false},
      {"bare bot dropped", ":bot" + tail, std::nullopt, "", false},
      {"streamelements dropped", ":streamelements" + tail, std::nullopt, "", false},
      {"fossabot dropped", ":fossabot" + tail, std::nullopt, "", false},
      {"streamlabs dropped", ":streamlabs" + tail, std::nullopt, "", false},
      {"wizebot dropped", ":wizebot" + tail, std::nullopt, "", false},
      {"streamelements2 kept", ":streamelements2" + tail, "streamelements2", "hola", false},
      {"bot test is case-sensitive", ":NightBot" + tail, "NightBot", "hola", false},
      {"two-byte ot kept", ":ot" + tail, "ot", "hola", false},
      {"tags without a space", "@badges=vip/1", std::nullopt, "", false},
      {"no PRIVMSG", ":ana!a@a JOIN #canal", std::nullopt, "", false},
      {"PRIVMSG to a user", ":ana!a@a PRIVMSG justinfan1 :hola", std::nullopt, "", false},
      {"no text marker", ":ana!a@a PRIVMSG #canal", std::nullopt, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto msg = parse_chat_line(c.line);
    // Stops at once on a mismatch, since the lines below read both optionals.
    ASSERT_EQ(msg.has_value(), c.user.has_value());
    if (!msg) continue;
    EXPECT_EQ(msg->user, *c.user);
    EXPECT_EQ(msg->text, c.text);
    EXPECT_EQ(msg->privileged, c.privileged);
  }
}

// The end of the names list is looked for before a message is, so order matters for a chat line
// containing 366. A dropped bot message is Other, and "PING" needs the space after it.
TEST(TwitchLineKind, PingNamesEndMessagesAndTheRest) {
  struct Case {
    std::string line;
    TwitchLineKind kind;
  };
  const std::vector<Case> cases = {
      {"PING :tmi.twitch.tv", TwitchLineKind::Ping},
      {"PING", TwitchLineKind::Other},
      {"PINGS :x", TwitchLineKind::Other},
      {":justinfan1.tmi.twitch.tv 366 justinfan1 #canal :End of /NAMES list", TwitchLineKind::NamesEnd},
      // A message that mentions 366 only marks the chat live.
      {":ana!a@a PRIVMSG #canal :tengo 366 puntos", TwitchLineKind::NamesEnd},
      {":ana!a@a PRIVMSG #canal :hola", TwitchLineKind::Message},
      {":nightbot!a@a PRIVMSG #canal :hola", TwitchLineKind::Other},
      {":tmi.twitch.tv 001 justinfan1 :Welcome, GLHF!", TwitchLineKind::Other},
      {"", TwitchLineKind::Other},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_twitch_line(c.line), c.kind) << c.line;
  // The payload keeps its colon, ready to be sent back in the answer.
  EXPECT_EQ(twitch_ping_payload("PING :abc"), ":abc");
}

// Lines leave the buffer with their "\r" still on, and this trim takes it off. The last byte of
// "é", 0xA9, must not be mistaken for space.
TEST(TwitchLines, TrailingUnicodeSpaceIsTrimmed) {
  EXPECT_EQ(trim_trailing_white_space("PING :abc\r"), "PING :abc");
  EXPECT_EQ(trim_trailing_white_space("hola \t\xC2\xA0\xE3\x80\x80"), "hola");  // NBSP, ideographic space
  EXPECT_EQ(trim_trailing_white_space("caf\xC3\xA9"), "caf\xC3\xA9");
  EXPECT_EQ(trim_trailing_white_space(" \r"), "");
  EXPECT_EQ(trim_trailing_white_space("  hola"), "  hola");
}

TEST(TwitchLines, Utf8Validation) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"", true},
      {"hola", true},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x82", true},  // é € 😂
      {"\xFF", false},
      {"\xC3", false},              // cut short
      {"\xC0\xAF", false},          // overlong
      {"\xE0\x80\xAF", false},      // overlong
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"a\x80", false},             // stray continuation byte
  };
  // Prints the bytes in escaped form, since many of these are not valid text.
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
}

// Lines are cut at "\n" only, so the "\r" stays. feed adds to the list without clearing it, which
// is why later checks look at the last entry. Validity is judged on whole lines, so a lone "\xC3"
// at the end of a read is no error yet.
TEST(IrcLineBuffer, KeepsAPartialLineAcrossFeeds) {
  IrcLineBuffer buffer;
  std::vector<std::string> lines;
  ASSERT_EQ(buffer.feed("PING :a\r\n:ana!a@a PRIVMSG #c :ho", lines), IrcLineBuffer::Status::Ok);
  EXPECT_EQ(lines, (std::vector<std::string>{"PING :a\r"}));
  // A two-byte character split between reads is fine too.
  ASSERT_EQ(buffer.feed("la \xC3", lines), IrcLineBuffer::Status::Ok);
  ASSERT_EQ(buffer.feed("\xA9\r\n", lines), IrcLineBuffer::Status::Ok);
  EXPECT_EQ(lines.back(), ":ana!a@a PRIVMSG #c :hola \xC3\xA9\r");
  EXPECT_TRUE(buffer.pending().empty());
}

// After a bad line nothing more is delivered: "next" is valid but never appears.
TEST(IrcLineBuffer, EndsOnBadBytesOrAnEndlessLine) {
  IrcLineBuffer buffer;
  std::vector<std::string> lines;
  EXPECT_EQ(buffer.feed("ok\n\xFF\xFE\nnext\n", lines), IrcLineBuffer::Status::BadUtf8);
  EXPECT_EQ(lines, (std::vector<std::string>{"ok"}));  // the good line before still counts

  IrcLineBuffer long_one;
  lines.clear();
  std::string chunk(8192, 'a');
  IrcLineBuffer::Status status = IrcLineBuffer::Status::Ok;
  std::size_t fed = 0;
  // The second condition ends the loop if the cap is never enforced, so a broken buffer fails the
  // test instead of filling memory.
  while (status == IrcLineBuffer::Status::Ok && fed <= IrcLineBuffer::kMaxLine) {
    status = long_one.feed(chunk, lines);
    fed += chunk.size();
  }
  EXPECT_EQ(status, IrcLineBuffer::Status::TooLong);
  EXPECT_TRUE(lines.empty());

  // Exactly the cap (line feed included) is still accepted.
  IrcLineBuffer at_cap;
  // The line feed counts towards the cap but is not stored, so the line comes out one byte shorter
  // than kMaxLine.
  std::string line(IrcLineBuffer::kMaxLine - 1, 'b');
  line += '\n';
  EXPECT_EQ(at_cap.feed(line, lines), IrcLineBuffer::Status::Ok);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].size(), IrcLineBuffer::kMaxLine - 1);
}

// Doubling 16 would give 32, so the sixth wait is held at 30 and stays there.
TEST(TwitchBackoff, DoublesFromOneSecondUpToThirty) {
  std::vector<long> waits;
  auto wait = kTwitchFirstBackoff;
  for (int i = 0; i < 8; ++i) {
    waits.push_back(wait.count());
    wait = next_twitch_backoff(wait);
  }
  EXPECT_EQ(waits, (std::vector<long>{1, 2, 4, 8, 16, 30, 30, 30}));
}

// The clock is a variable that each nap moves forward, so the waits add up exactly. One second is
// five naps of 200 ms.
TEST(TwitchBackoff, WaitsInNapsAndStopsBetweenThem) {
  auto now = std::chrono::steady_clock::time_point{};
  std::vector<long> naps;
  std::atomic<bool> stop{false};
  auto clock = [&] { return now; };
  auto nap = [&](std::chrono::milliseconds d) {
    naps.push_back(d.count());
    now += d;
  };
  EXPECT_TRUE(wait_in_naps(1s, stop, nap, clock));
  EXPECT_EQ(naps, (std::vector<long>{200, 200, 200, 200, 200}));

  naps.clear();
  // The last nap is cut to what remains, 100 ms, so the wait does not overrun.
  EXPECT_TRUE(wait_in_naps(300ms, stop, nap, clock));
  EXPECT_EQ(naps, (std::vector<long>{200, 100}));

  naps.clear();
  // Raises the stop flag during the second nap. The wait sees it before a third and returns false,
  // after 400 ms of the 30 seconds.
  auto stopping_nap = [&](std::chrono::milliseconds d) {
    nap(d);
    if (naps.size() == 2) stop = true;
  };
  EXPECT_FALSE(wait_in_naps(30s, stop, stopping_nap, clock));
  EXPECT_EQ(naps.size(), 2u);
}

}  // namespace
}  // namespace kv
