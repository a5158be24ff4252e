#include "desktop/streams/streams.h"

#include <fmt/format.h>

#include "desktop/app_state.h"
#include "desktop/chat/kick_relay.h"
#include "desktop/clips/clip_folders.h"
#include "desktop/chat/youtube_chat.h"
#include "desktop/core/endpoints.h"
#include "desktop/core/env.h"
#include "desktop/streams/stream_info.h"
#include "engine/base/text.h"
#include "engine/capture/links.h"
#include "engine/chat/twitch_reader.h"

namespace kv {

namespace {

// The session's chat source, if its link has one: the Twitch reader thread
// (joined with the session's other threads), or the Kick or YouTube source
// as a detached task. A source that cannot start leaves the session without
// chat.
void start_chat_source(AppState& state, const std::string& link, CaptureSession& session) {
  try {
    if (auto channel = twitch_channel_of(link)) {
      if (auto server = twitch_irc_address())
        session.twitch_handle = std::thread([channel = *channel, handles = session.chat_handles(),
                                             twitch = TwitchServer{server->host, server->port}]() mutable {
          name_this_thread(kChatThread);
          twitch_chat_thread(std::move(channel), std::move(handles), std::move(twitch));
        });
    } else if (auto channel = kick_channel_of(link)) {
      // The relay's address through the endpoint table (KESTRAVO_RELAY_URL,
      // https or loopback only), its key through relay_key(); either not
      // configured: no Kick source.
      auto relay = endpoint_url(Endpoint::Relay);
      auto key = relay_key();
      if (relay && key) start_kick_chat(session.chat_handles(), KickChatSource{*relay, *channel, *key});
    } else if (is_youtube_link(link)) {
      start_youtube_chat(link, session.chat_handles(), app_youtube_chat_deps(state, session.stop));
    }
  } catch (...) {
    // No thread or task could be made: the session records without chat.
  }
}

}  // namespace

std::optional<std::string> start_refusal(std::string_view link, const std::vector<std::string_view>& running) {
  if (!is_recordable_link(link)) return "Pega un link que empiece por https://";
  if (running.size() >= kMaxStreams) return fmt::format("Máximo {} directos a la vez", kMaxStreams);
  for (std::string_view url : running)
    if (url == link) return "Ese stream ya se está grabando";
  return std::nullopt;
}

std::expected<StreamInfo, std::string> start_stream(AppState& state, AppHandle& app, std::string_view url) {
  (void)app;  // the YouTube chat source reaches the state directly
  std::string link(trim_white_space(url));
  // The link is refused before anything is locked or made.
  if (auto refused = start_refusal(link, {})) return std::unexpected(*refused);

  std::lock_guard lock(state.streams_mutex);
  std::vector<std::string_view> running;
  for (const auto& [id, entry] : state.streams) running.push_back(entry.url);
  if (auto refused = start_refusal(link, running)) return std::unexpected(*refused);
  double keep_secs = 0.0;
  {
    std::lock_guard settings_lock(state.settings_mutex);
    keep_secs = static_cast<double>(state.settings.buffer_minutes) * 60.0;
  }

  auto session = start_capture(link, keep_secs);
  if (!session) return std::unexpected(fmt::format("No pude arrancar la captura: {}", session.error()));

  start_chat_source(state, link, *session);

  std::uint32_t id = state.next_stream_id.fetch_add(1);
  StreamEntry entry{SeriesState{}, std::move(*session), link, std::nullopt, std::chrono::steady_clock::now(),
                    clip_pool().hold(profile_clips_dir(state))};
  StreamInfo info = stream_info(id, entry);
  state.streams.emplace(id, std::move(entry));
  return info;
}

std::vector<StreamInfo> list_streams(AppState& state) {
  std::lock_guard lock(state.streams_mutex);
  std::vector<StreamInfo> list;
  list.reserve(state.streams.size());
  for (auto& [id, entry] : state.streams) list.push_back(stream_info(id, entry));
  return list;
}

std::expected<StreamInfo, std::string> pause_stream(AppState& state, std::uint32_t id) {
  std::lock_guard lock(state.streams_mutex);
  auto it = state.streams.find(id);
  if (it == state.streams.end()) return std::unexpected("Ese stream ya no existe");
  pause_capture(it->second.session);
  return stream_info(id, it->second);
}

std::expected<StreamInfo, std::string> resume_stream(AppState& state, std::uint32_t id) {
  std::lock_guard lock(state.streams_mutex);
  auto it = state.streams.find(id);
  if (it == state.streams.end()) return std::unexpected("Ese stream ya no existe");
  if (auto resumed = resume_capture(it->second.session); !resumed)
    return std::unexpected(fmt::format("No pude reanudar la captura: {}", resumed.error()));
  return stream_info(id, it->second);
}

void stop_stream(AppState& state, std::uint32_t id) {
  std::optional<StreamEntry> removed;
  {
    std::lock_guard lock(state.streams_mutex);
    auto node = state.streams.extract(id);
    if (node.empty()) return;
    removed.emplace(std::move(node.mapped()));
  }
  end_capture(removed->session);
}

void stop_all_streams(AppState& state) {
  std::map<std::uint32_t, StreamEntry> removed;
  {
    std::lock_guard lock(state.streams_mutex);
    removed.swap(state.streams);
  }
  // Every session is told to stop before any is waited for, so the sessions
  // wind down together rather than one after another.
  for (auto& [id, entry] : removed) signal_end_capture(entry.session);
  for (auto& [id, entry] : removed) end_capture(entry.session);
}

}  // namespace kv
