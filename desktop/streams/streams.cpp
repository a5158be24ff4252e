#include "desktop/streams/streams.h"

#include <fmt/format.h>

#include "desktop/app_state.h"
#include "engine/capture/links.h"
#include "engine/capture/stream_info.h"

namespace kv {

std::optional<std::string> start_refusal(std::string_view link, const std::vector<std::string_view>& running) {
  if (!is_recordable_link(link)) return "Pega un link que empiece por https://";
  if (running.size() >= kMaxStreams) return fmt::format("Máximo {} directos a la vez", kMaxStreams);
  for (std::string_view url : running)
    if (url == link) return "Ese stream ya se está grabando";
  return std::nullopt;
}

std::expected<StreamInfo, std::string> start_stream(AppState& state, AppHandle& app, std::string_view url) {
  (void)app;  // handed to the YouTube chat source
  std::string link(trim_unicode_space(url));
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

  // The Kick chat source (kick_channel_of, with the relay's address and key
  // from relay_env_or_default) and the YouTube chat source (is_youtube_link,
  // with `app`) start here as detached tasks, each with
  // session->chat_handles().

  std::uint32_t id = state.next_stream_id.fetch_add(1);
  StreamEntry entry{SeriesState{}, std::move(*session), link, std::nullopt, std::chrono::steady_clock::now()};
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

}  // namespace kv
