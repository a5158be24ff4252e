/*
 * Turns raw socket bytes into complete lines, and complete lines into a kind and, for chat, a
 * message. Bytes go through IrcLineBuffer first, which keeps the unfinished rest between reads;
 * the classifier and the parser then work on one finished line at a time and keep nothing. The
 * classifier runs the parser itself, so a line classed as Message parses again with the same
 * result.
 */
#include "engine/chat/twitch_irc.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

namespace kv {

std::string twitch_login_text(std::uint32_t nick_number, std::string_view channel) {
  return fmt::format("CAP REQ :twitch.tv/tags\r\nPASS {}\r\nNICK justinfan{}\r\nJOIN #{}\r\n", kTwitchPassWord,
                     nick_number, channel);
}

std::uint32_t twitch_nick_number(std::chrono::system_clock::time_point now) {
  auto since_epoch = now.time_since_epoch();
  if (since_epoch < std::chrono::system_clock::duration::zero()) return 4242;
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count() % 1'000'000'000;
  // A sub-second part of 123456789 leaves 66789 modulo 90000 and gives 76789; the sum has five
  // digits in each case.
  return static_cast<std::uint32_t>(nanos % 90000) + 10000;
}

namespace {

bool is_bot(std::string_view nick) {
  static constexpr std::array<std::string_view, 4> kKnownBots = {"streamelements", "streamlabs", "wizebot", "fossabot"};
  if (nick.size() >= 3 && nick.ends_with("bot")) return true;
  return std::find(kKnownBots.begin(), kKnownBots.end(), nick) != kKnownBots.end();
}

std::string_view badges_of(std::string_view tags) {
  while (true) {
    auto semicolon = tags.find(';');
    // With no semicolon left, npos makes this the whole remaining tag list, so a final badges tag
    // is still examined before the loop gives up.
    auto piece = tags.substr(0, semicolon);
    if (piece.starts_with("badges=")) return piece.substr(7);
    if (semicolon == std::string_view::npos) return {};
    tags.remove_prefix(semicolon + 1);
  }
}

}  // namespace

std::optional<TwitchChatMessage> parse_chat_line(std::string_view line) {
  std::string_view tags;
  std::string_view rest = line;
  if (line.starts_with('@')) {
    auto space = line.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    tags = line.substr(1, space - 1);
    rest = line.substr(space + 1);
  }
  static constexpr std::string_view kPrivmsg = " PRIVMSG #";
  auto at = rest.find(kPrivmsg);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view prefix = rest.substr(0, at);
  std::string_view tail = rest.substr(at + kPrivmsg.size());

  auto first = prefix.find_first_not_of(':');
  std::string_view nick = first == std::string_view::npos ? std::string_view{} : prefix.substr(first);
  nick = nick.substr(0, nick.find('!'));
  if (is_bot(nick)) return std::nullopt;

  std::string_view badges = badges_of(tags);
  bool privileged = badges.find("broadcaster/") != std::string_view::npos ||
                    badges.find("moderator/") != std::string_view::npos ||
                    badges.find("vip/") != std::string_view::npos;

  // The tail begins with the channel name, so the first " :" opens the text and later ones stay
  // part of it. An empty text is accepted.
  auto colon = tail.find(" :");
  if (colon == std::string_view::npos) return std::nullopt;
  return TwitchChatMessage{nick, tail.substr(colon + 2), privileged};
}

TwitchLineKind classify_twitch_line(std::string_view line) {
  if (line.starts_with("PING ")) return TwitchLineKind::Ping;
  if (line.find(" 366 ") != std::string_view::npos) return TwitchLineKind::NamesEnd;
  if (parse_chat_line(line)) return TwitchLineKind::Message;
  return TwitchLineKind::Other;
}

std::string_view twitch_ping_payload(std::string_view line) {
  return line.starts_with("PING ") ? line.substr(5) : std::string_view{};
}

IrcLineBuffer::Status IrcLineBuffer::feed(std::string_view bytes, std::vector<std::string>& lines) {
  while (!bytes.empty()) {
    auto newline = bytes.find('\n');
    auto piece = bytes.substr(0, newline == std::string_view::npos ? bytes.size() : newline + 1);
    // Tested before appending, so pending_ never grows beyond kMaxLine. Lines already handed out
    // in this call stay with the caller.
    if (pending_.size() + piece.size() > kMaxLine) {
      pending_.clear();
      return Status::TooLong;
    }
    pending_.append(piece);
    bytes.remove_prefix(piece.size());
    if (newline == std::string_view::npos) break;
    pending_.pop_back();  // the line feed
    // Checked only once the line is whole, since a read may end in the middle of a multi-byte
    // character.
    if (!is_valid_utf8(pending_)) {
      pending_.clear();
      return Status::BadUtf8;
    }
    lines.push_back(std::move(pending_));
    // A moved-from string has an unspecified value, so it is emptied before the next piece is
    // appended.
    pending_.clear();
  }
  return Status::Ok;
}

std::chrono::seconds next_twitch_backoff(std::chrono::seconds current) {
  // 16 s doubles to 32 s, which is cut to 30 s; from there the wait stays at 30 s.
  return std::min(current * 2, kTwitchMaxBackoff);
}

}  // namespace kv
