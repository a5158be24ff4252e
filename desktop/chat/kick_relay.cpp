#include "desktop/chat/kick_relay.h"

#include <algorithm>
#include <memory>

#include <fmt/format.h>

#include "desktop/chat/chat_json.h"
#include "desktop/tasks.h"
#include "engine/capture/capture_session.h"

namespace kv {

using chat_json::json;

namespace {

// No relay reply describes more chat than this; a larger one would only fill
// the analyser's queue.
constexpr std::uint64_t kMaxMessagesPerReply = 1'000'000;

std::expected<const json*, std::string> entry_of(const json& list, std::size_t i, std::string_view where) {
  const json& entry = list[i];
  if (!entry.is_array()) return std::unexpected(chat_json::invalid_type(entry, "a sequence of 3 elements", where));
  if (entry.size() != 3)
    return std::unexpected(fmt::format("invalid length {}, expected 3 elements at `{}`", entry.size(), where));
  return &entry;
}

}  // namespace

std::expected<Counts, std::string> decode_counts(std::string_view body) {
  auto parsed = chat_json::parse(body);
  if (!parsed) return std::unexpected(parsed.error());
  const json& root = *parsed;
  if (!root.is_object()) return std::unexpected(chat_json::invalid_type(root, "struct Counts", "."));
  Counts counts;

  auto now = root.find("now");
  if (now == root.end()) return std::unexpected("missing field `now`");
  if (!chat_json::is_u64(*now)) return std::unexpected(chat_json::invalid_type(*now, "u64", "now"));
  counts.now = now->get<std::uint64_t>();

  auto seconds = root.find("seconds");
  if (seconds == root.end()) return std::unexpected("missing field `seconds`");
  if (!seconds->is_array()) return std::unexpected(chat_json::invalid_type(*seconds, "a sequence", "seconds"));
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < seconds->size(); ++i) {
    auto entry = entry_of(*seconds, i, "seconds");
    if (!entry) return std::unexpected(entry.error());
    const json& e = **entry;
    if (!chat_json::is_u64(e[0])) return std::unexpected(chat_json::invalid_type(e[0], "u64", "seconds"));
    if (!chat_json::is_u32(e[1])) return std::unexpected(chat_json::invalid_type(e[1], "u32", "seconds"));
    if (!chat_json::is_u32(e[2])) return std::unexpected(chat_json::invalid_type(e[2], "u32", "seconds"));
    KickCount count{e[0].get<std::uint64_t>(), e[1].get<std::uint32_t>(), e[2].get<std::uint32_t>()};
    total += count.messages;
    if (total > kMaxMessagesPerReply) return std::unexpected("too many messages in one reply");
    counts.seconds.push_back(count);
  }

  auto commands = root.find("commands");
  if (commands != root.end() && !commands->is_null()) {
    if (!commands->is_array()) return std::unexpected(chat_json::invalid_type(*commands, "a sequence", "commands"));
    for (std::size_t i = 0; i < commands->size(); ++i) {
      auto entry = entry_of(*commands, i, "commands");
      if (!entry) return std::unexpected(entry.error());
      const json& e = **entry;
      if (!chat_json::is_u64(e[0])) return std::unexpected(chat_json::invalid_type(e[0], "u64", "commands"));
      if (!e[1].is_string()) return std::unexpected(chat_json::invalid_type(e[1], "a string", "commands"));
      if (!e[2].is_boolean()) return std::unexpected(chat_json::invalid_type(e[2], "a boolean", "commands"));
      counts.commands.push_back({e[0].get<std::uint64_t>(), e[1].get<std::string>(), e[2].get<bool>()});
    }
  }
  return counts;
}

std::string kick_relay_address(std::string_view relay_url, std::string_view channel) {
  while (relay_url.ends_with('/')) relay_url.remove_suffix(1);
  return fmt::format("{}/kick/chat/{}", relay_url, channel);
}

bool is_valid_header_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    auto b = static_cast<unsigned char>(c);
    return (b < 0x20 && b != '\t') || b == 0x7F;
  });
}

std::chrono::seconds kick_poll_wait(std::uint32_t failures) {
  if (failures == 0) return std::chrono::seconds(2);
  return std::min(std::chrono::seconds(2 << std::min<std::uint32_t>(failures, 4)), std::chrono::seconds(30));
}

void run_kick_chat(const KickChatSource& source, const ChatSink& sink, std::atomic<bool>& chat_live,
                   const std::atomic<bool>& stop, const KickChatDeps& deps) {
  const ChatReporter report = deps.report ? deps.report : ChatReporter(report_to_stderr);
  const std::string address = kick_relay_address(source.relay_url, source.channel);
  const bool key_ok = is_valid_header_value(source.relay_key);
  std::uint64_t since = 0;
  std::uint32_t failures = 0;

  while (!stop.load(std::memory_order_relaxed)) {
    std::expected<HttpResponse, std::string> reply = std::unexpected(std::string("invalid relay key: not a valid header value"));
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
      report(fmt::format("kick relay: channel {} not found", source.channel));
      chat_live.store(false, std::memory_order_relaxed);
      return;
    } else if (reply->status < 200 || reply->status > 299) {
      report(fmt::format("kick relay: {}", http_status_text(reply->status)));
      ++failures;
    } else if (auto counts = decode_counts(reply->body); !counts) {
      report(fmt::format("kick relay: bad response: {}", counts.error()));
      ++failures;
    } else {
      failures = 0;
      if (since != 0) {
        // Every vote of a reply before its chat events.
        for (const auto& command : counts->commands) sink.vote(command.user, command.privileged);
        for (const auto& count : counts->seconds) {
          for (std::uint32_t k = 0; k < count.messages; ++k) {
            chat_live.store(true, std::memory_order_relaxed);
            if (!sink.chat(k < count.hype)) return;  // the session's analyser has ended
          }
        }
      }
      chat_live.store(true, std::memory_order_relaxed);
      since = counts->now;
    }
    if (failures != 0) chat_live.store(false, std::memory_order_relaxed);
    if (!deps.sleep(kick_poll_wait(failures))) break;
  }
  chat_live.store(false, std::memory_order_relaxed);
}

void start_kick_chat(ChatHandles handles, KickChatSource source) {
  spawn_task([handles = std::move(handles), source = std::move(source)] {
    try {
      HttpClient client;
      KickChatDeps deps;
      deps.send = [&client](const HttpRequest& request) { return client.send(request); };
      deps.sleep = session_sleeper(handles.stop);
      run_kick_chat(source, session_chat_sink(handles), *handles.chat_live, *handles.stop, deps);
    } catch (...) {
      handles.chat_live->store(false, std::memory_order_relaxed);
    }
  });
}

}  // namespace kv
