#pragma once
// The Twitch chat reader: one thread per Twitch capture session. It logs in
// anonymously over plain IRC, joins one channel, answers pings and hands every
// viewer message on; it reconnects after 1, 2, 4, 8, 16, then every 30 s
// (the wait is never reset) and ends only when `stop` is set. It never sends
// chat. Failures are not reported anywhere: they only lead to the next wait.
//
// Threads: run_twitch_reader blocks its caller (the session's reader thread)
// until `stop`; it notices `stop` within one read time-out (500 ms) while
// connected and within one nap (200 ms) while waiting. Name resolution and a
// connect in progress (at most 10 s) finish first.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "engine/chat/twitch_irc.h"

namespace kv {

struct ChatHandles;

// Where the chat server listens: a host name or address and a TCP port (the
// application takes it from its endpoints table).
struct TwitchServer {
  std::string host;
  std::uint16_t port = 6667;
};

struct TwitchReaderHooks {
  // Called on the reader thread for every viewer message, in order.
  std::function<void(const TwitchChatMessage&)> on_message;
  // Waits one back-off; gives false when `stop` was seen (the reader ends).
  // Empty: wait_in_naps on the monotonic clock.
  std::function<bool(std::chrono::seconds)> wait;
  // The wall clock the nickname number is taken from. Empty: system_clock.
  std::function<std::chrono::system_clock::time_point()> wall_clock;
};

inline constexpr std::chrono::milliseconds kTwitchReadTimeout{500};
inline constexpr std::chrono::seconds kTwitchConnectTimeout{10};
inline constexpr std::size_t kTwitchReadBuffer = 8192;

void run_twitch_reader(const TwitchServer& server, const std::string& channel, const std::atomic<bool>& stop,
                       std::atomic<bool>& chat_live, const TwitchReaderHooks& hooks);

// The body of a capture session's Twitch reader thread: reads `channel` (lower
// case) on `server` until the session's stop flag. A viewer message whose
// first word is a clip command is a vote (privileged for the broadcaster, a
// moderator or a VIP); every viewer message becomes one chat event with its
// laughter/hype flag (a refused event is ignored). Catches everything.
void twitch_chat_thread(std::string channel, ChatHandles handles, TwitchServer server);

// Waits until the monotonic clock has advanced by `duration`, in naps of at
// most 200 ms, testing `stop` before each nap. False when `stop` was seen.
// `nap` and `now` are replaceable for tests.
inline constexpr std::chrono::milliseconds kTwitchNap{200};
bool wait_in_naps(std::chrono::milliseconds duration, const std::atomic<bool>& stop,
                  const std::function<void(std::chrono::milliseconds)>& nap = {},
                  const std::function<std::chrono::steady_clock::time_point()>& now = {});

}  // namespace kv
