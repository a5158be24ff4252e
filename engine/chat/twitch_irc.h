#pragma once
// The pieces of Twitch's anonymous, read-only IRC chat that need no socket:
// the login text, the classification of server lines, the chat-line parser,
// the buffering of lines across reads and the reconnection schedule. The
// reader thread (twitch_reader.h) puts them together. Pure functions; any
// thread.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/utf8.h"

namespace kv {

// The fixed word sent as PASS. Anonymous "justinfan" logins are not checked
// by the server, so this is part of the protocol, not a credential.
inline constexpr std::string_view kTwitchPassWord = "KWELDRAPOX";

// The four login lines, each ended by CR LF, sent in one write.
std::string twitch_login_text(std::uint32_t nick_number, std::string_view channel);

// The number behind "justinfan": the sub-second nanoseconds of the wall clock
// modulo 90000, plus 10000 (10000..99999); 4242 when the clock reads before
// the Unix epoch.
std::uint32_t twitch_nick_number(std::chrono::system_clock::time_point now);

// One viewer message. The views borrow from the line given to the parser.
struct TwitchChatMessage {
  std::string_view user;
  std::string_view text;
  bool privileged = false;  // broadcaster, moderator or VIP
};

// A PRIVMSG line (tags optional) as a viewer message; nothing for any other
// line, for lines of known bots and for malformed lines.
std::optional<TwitchChatMessage> parse_chat_line(std::string_view line);

// What the reader does with one complete line (line end already removed).
enum class TwitchLineKind {
  Ping,      // answer "PONG {payload}\r\n"
  NamesEnd,  // the channel's names list ended: the chat is live
  Message,   // a viewer message
  Other,     // read and ignored
};
TwitchLineKind classify_twitch_line(std::string_view line);

// The text after "PING " (only meaningful for a Ping line).
std::string_view twitch_ping_payload(std::string_view line);

// Collects bytes from the socket and hands out complete lines. A line still
// missing its line feed stays pending across reads (read time-outs included).
class IrcLineBuffer {
 public:
  // Longest pending line kept, in bytes, line feed included. Twitch lines with
  // tags stay well under 9 KiB; a peer that sends more without a line feed is
  // broken or hostile and the connection is ended.
  static constexpr std::size_t kMaxLine = 64 * 1024;

  enum class Status { Ok, TooLong, BadUtf8 };

  // Appends the bytes; every complete line (without its line feed) goes to
  // `lines`. TooLong/BadUtf8 end the connection; the buffer is then emptied.
  Status feed(std::string_view bytes, std::vector<std::string>& lines);

  const std::string& pending() const { return pending_; }

 private:
  std::string pending_;
};

// Reconnection waits: 1 s first, doubled after each failure, at most 30 s.
inline constexpr std::chrono::seconds kTwitchFirstBackoff{1};
inline constexpr std::chrono::seconds kTwitchMaxBackoff{30};
std::chrono::seconds next_twitch_backoff(std::chrono::seconds current);

}  // namespace kv
