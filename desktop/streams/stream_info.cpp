/*
 * Builds a snapshot of one session for display, from its map entry and the live state of its
 * capture.
 */
#include "desktop/streams/stream_info.h"

namespace kv {

StreamInfo stream_info(std::uint32_t id, StreamEntry& entry) {
  StreamInfo info;
  info.id = id;
  info.url = entry.url;
  info.buffered_secs = entry.session.buffer ? buffer_buffered_secs(*entry.session.buffer) : 0.0;
  auto uptime = std::chrono::steady_clock::now() - entry.started;
  // The cast drops fractions: 59.9 s of uptime is reported as 59.
  info.uptime_secs = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(uptime).count());
  info.alive = capture_alive(entry.session);
  info.paused = !entry.session.ingest.has_value();
  info.chat_live = entry.session.chat_live && entry.session.chat_live->load(std::memory_order_relaxed);
  // With series mode off, both fields keep their defaults, although the entry may still hold old
  // values.
  if (entry.series.on) {
    info.series_secs = entry.series.secs;
    info.series_made = entry.series.made;
  }
  return info;
}

}  // namespace kv
