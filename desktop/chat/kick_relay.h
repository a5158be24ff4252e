#pragma once
// Kick chat through the maker's relay: the relay counts a channel's chat
// messages (and of them the laughter/hype ones) and collects its clip
// commands; this source polls it every 2 s for what happened since the
// previous poll, turns the commands into clip votes and the counts into chat
// events, keeps the session's chat-live flag, and backs off after failures
// (4, 8, 16, then 30 s). A 404 (the relay does not know the channel), a
// refused chat event, or the session's stop flag ends it.
//
// Threads: run_kick_chat blocks its caller (the source's own thread) until it
// ends; every pause is a ChatSleeper that returns early when the session stops.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/chat/chat_sink.h"
#include "desktop/core/http_client.h"

namespace kv {

struct KickCount {
  std::uint64_t at = 0;  // the relay's own marker, not used
  std::uint32_t messages = 0;
  std::uint32_t hype = 0;
};

struct KickCommand {
  std::uint64_t at = 0;  // not used
  std::string user;
  bool privileged = false;
};

// The relay's reply.
struct Counts {
  std::uint64_t now = 0;
  std::vector<KickCount> seconds;
  std::vector<KickCommand> commands;  // absent in the reply: empty
};

// Strict reading: `now` and `seconds` required, exact integer kinds, entries
// of exactly three elements, no key twice in one object.
std::expected<Counts, std::string> decode_counts(std::string_view body);

// "{relay without trailing slashes}/kick/chat/{channel}"
std::string kick_relay_address(std::string_view relay_url, std::string_view channel);

// The pause after a poll: 2 s after a decoded reply; after `failures` failed
// polls in a row, the smaller of 2 x 2^min(failures, 4) s and 30 s.
std::chrono::seconds kick_poll_wait(std::uint32_t failures);

inline constexpr std::chrono::seconds kKickRequestTimeout{10};

struct KickChatSource {
  std::string relay_url;  // as configured (KESTRAVO_RELAY_URL)
  std::string channel;    // lower case
  std::string relay_key;  // KESTRAVO_RELAY_KEY, sent as "x-kestravo-key"
};

struct KickChatDeps {
  HttpSend send;
  ChatSleeper sleep;
  ChatReporter report;  // empty: standard error
};

void run_kick_chat(const KickChatSource& source, const ChatSink& sink, std::atomic<bool>& chat_live,
                   const std::atomic<bool>& stop, const KickChatDeps& deps);

// Starts a session's Kick chat source as a detached task with its own HTTP
// client. The relay address and key come from relay_url() and relay_key();
// the caller starts no source when either is not configured.
void start_kick_chat(ChatHandles handles, KickChatSource source);

}  // namespace kv
