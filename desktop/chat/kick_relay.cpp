/*
 * Polls the relay over HTTP and turns its replies into votes and chat events. start_kick_chat sets
 * up the client, sleeper and sink inside a task and hands them to run_kick_chat, whose loop sends
 * a request, decodes the body with decode_counts, delivers the result and pauses for
 * kick_poll_wait. The `since` mark and the failure count belong to the loop alone, while chat_live
 * and stop are shared with the session.
 */
#include "desktop/chat/kick_relay.h"

#include <algorithm>
#include <memory>

#include <fmt/format.h>

#include "desktop/core/json_reader.h"
#include "desktop/core/tasks.h"
#include "engine/chat/chat_handles.h"

namespace kv {

namespace {

// No relay reply describes more chat than this; a larger one would only fill
// the analyser's queue.
constexpr std::uint64_t kMaxMessagesPerReply = 1'000'000;

// One entry of `seconds` or `commands`: a sequence of exactly three values.
std::expected<const std::vector<JsonValue>*, std::string> triple(const JsonValue& entry) {
  if (!entry.is_array()) return std::unexpected(invalid_type(entry, "a tuple of size 3"));
  if (entry.items.size() != 3)
    return std::unexpected(fmt::format("invalid length {}, expected a tuple of size 3", entry.items.size()));
  // Points into `entry`, so it is valid only as long as the parsed document is.
  return &entry.items;
}

// Reads the positions as marker, messages, hype: [17, 5, 2] is five messages, two of them hype.
// The first element of the wrong kind decides the error.
std::expected<KickCount, std::string> count_of(const JsonValue& entry) {
  auto items = triple(entry);
  if (!items) return std::unexpected(items.error());
  auto at = json_u64((**items)[0]);
  if (!at) return std::unexpected(at.error());
  auto messages = json_u32((**items)[1]);
  if (!messages) return std::unexpected(messages.error());
  auto hype = json_u32((**items)[2]);
  if (!hype) return std::unexpected(hype.error());
  return KickCount{*at, *messages, *hype};
}

// Reads the positions as marker, user, privileged, with the same checks as count_of but a string
// and a boolean in the last two places.
std::expected<KickCommand, std::string> command_of(const JsonValue& entry) {
  auto items = triple(entry);
  if (!items) return std::unexpected(items.error());
  auto at = json_u64((**items)[0]);
  if (!at) return std::unexpected(at.error());
  auto user = json_string((**items)[1]);
  if (!user) return std::unexpected(user.error());
  auto privileged = json_bool((**items)[2]);
  if (!privileged) return std::unexpected(privileged.error());
  return KickCommand{*at, std::move(*user), *privileged};
}

}  // namespace

std::expected<Counts, std::string> decode_counts(std::string_view body) {
  auto parsed = parse_json(body);
  if (!parsed) return std::unexpected(parsed.error());
  const JsonValue& root = *parsed;
  if (!root.is_object()) return std::unexpected(invalid_type(root, "struct Counts"));
  for (std::string_view key : {"now", "seconds", "commands"}) {
    int times = 0;
    // Each comparison adds 0 or 1. The members are counted because find() gives a single value and
    // could not reveal a repeat.
    for (const auto& member : root.members) times += member.key == key;
    if (times > 1) return std::unexpected(fmt::format("duplicate field `{}`", key));
  }
  Counts counts;

  const JsonValue* now = root.find("now");
  if (!now) return std::unexpected("missing field `now`");
  auto now_value = json_u64(*now);
  if (!now_value) return std::unexpected(now_value.error());
  counts.now = *now_value;

  const JsonValue* seconds = root.find("seconds");
  if (!seconds) return std::unexpected("missing field `seconds`");
  if (!seconds->is_array()) return std::unexpected(invalid_type(*seconds, "a sequence"));
  std::uint64_t total = 0;
  for (const auto& entry : seconds->items) {
    auto count = count_of(entry);
    if (!count) return std::unexpected(count.error());
    // The limit applies to the sum over the reply, and exactly 1,000,000 still passes. Each entry
    // adds less than 2^32 and the sum is tested after every step, so the 64-bit total cannot wrap.
    // One entry too many refuses the whole reply.
    total += count->messages;
    if (total > kMaxMessagesPerReply) return std::unexpected("too many messages in one reply");
    counts.seconds.push_back(*count);
  }

  // Absent commands: none (null is a value of the wrong kind).
  if (const JsonValue* commands = root.find("commands")) {
    if (!commands->is_array()) return std::unexpected(invalid_type(*commands, "a sequence"));
    for (const auto& entry : commands->items) {
      auto command = command_of(entry);
      if (!command) return std::unexpected(command.error());
      counts.commands.push_back(std::move(*command));
    }
  }
  return counts;
}

std::string kick_relay_address(std::string_view relay_url, std::string_view channel) {
  while (relay_url.ends_with('/')) relay_url.remove_suffix(1);
  return fmt::format("{}/kick/chat/{}", relay_url, channel);
}

std::chrono::seconds kick_poll_wait(std::uint32_t failures) {
  if (failures == 0) return std::chrono::seconds(2);
  // Failures 1, 2, 3 and 4 give 4, 8, 16 and 32 s, the last cut to 30 s. The inner min also bounds
  // the shift: the failure count keeps growing during a long outage, and shifting an int by its
  // full width is undefined.
  return std::min(std::chrono::seconds(2 << std::min<std::uint32_t>(failures, 4)), std::chrono::seconds(30));
}

void run_kick_chat(const KickChatSource& source, const ChatSink& sink, std::atomic<bool>& chat_live,
                   const std::atomic<bool>& stop, const KickChatDeps& deps) {
  const ChatReporter report = deps.report ? deps.report : ChatReporter(report_to_stderr);
  const std::string address = kick_relay_address(source.relay_url, source.channel);
  // Tested once, as the key does not change. A bad key does not end the loop: each round reports
  // the error below, counts as a failure and backs off without sending anything.
  const bool key_ok = is_valid_header_value(source.relay_key);
  std::uint64_t since = 0;
  std::uint32_t failures = 0;

  while (!stop.load(std::memory_order_relaxed)) {
    std::expected<HttpResponse, std::string> reply =
        std::unexpected(std::string("invalid relay key: not a valid header value"));
    if (key_ok) {
      HttpRequest request;
      request.url = fmt::format("{}?since={}", address, since);
      request.headers.emplace_back("x-kestravo-key", source.relay_key);
      request.timeout = kKickRequestTimeout;
      reply = deps.send(request);
    }
    if (!reply) {
      report(fmt::format("kick relay: {}", reply.error()));
      ++failures;
    } else if (reply->status == 404) {
      // The one status that ends the source; other failures are retried. The flag is lowered here
      // because the return skips the store after the loop.
      report(fmt::format("kick relay: channel {} not found", source.channel));
      chat_live.store(false, std::memory_order_relaxed);
      return;
    } else if (reply->status < 200 || reply->status > 299) {
      report(fmt::format("kick relay: {}", http_status_with_reason(reply->status)));
      ++failures;
    } else if (auto counts = decode_counts(reply->body); !counts) {
      report(fmt::format("kick relay: bad response: {}", counts.error()));
      ++failures;
    } else {
      failures = 0;
      // The first decoded reply only sets the mark, so chat from before the source started causes
      // no votes or events. After a reply whose `now` is 0, the next one is treated as a first
      // reply too.
      if (since != 0) {
        // Every vote of a reply before its chat events.
        for (const auto& command : counts->commands) sink.vote(command.user, command.privileged);
        for (const auto& count : counts->seconds) {
          for (std::uint32_t k = 0; k < count.messages; ++k) {
            chat_live.store(true, std::memory_order_relaxed);
            // The first `hype` messages of an entry carry the flag: 5 messages with hype 2 give
            // true, true, false, false, false. A hype count above the message count flags them
            // all.
            if (!sink.chat(k < count.hype)) return;  // the session's analyser has ended
          }
        }
      }
      chat_live.store(true, std::memory_order_relaxed);
      // Moves only after a decoded reply. If polls fail while the mark is 100, the next one asks
      // since=100 again and so still covers the gap. The mark is the relay's own value, so the
      // local clock plays no part.
      since = counts->now;
    }
    // A single failed poll lowers the flag; the next decoded reply raises it again.
    if (failures != 0) chat_live.store(false, std::memory_order_relaxed);
    if (!deps.sleep(kick_poll_wait(failures))) break;
  }
  chat_live.store(false, std::memory_order_relaxed);
}

void start_kick_chat(ChatHandles handles, KickChatSource source) {
  // The task owns its handles and source, since it runs on after this function has returned.
  spawn_task([handles = std::move(handles), source = std::move(source)] {
    try {
      HttpClient client;
      KickChatDeps deps;
      // Capturing the client by reference is enough, because run_kick_chat blocks until the source
      // ends and the client lives in the same scope.
      deps.send = [&client](const HttpRequest& request) { return client.send(request); };
      deps.sleep = session_sleeper(handles.stop);
      run_kick_chat(source, session_chat_sink(handles), *handles.chat_live, *handles.stop, deps);
    } catch (...) {
      // An exception skips the closing store of run_kick_chat, so the flag is lowered here;
      // otherwise the session would go on showing live chat.
      handles.chat_live->store(false, std::memory_order_relaxed);
    }
  });
}

}  // namespace kv
