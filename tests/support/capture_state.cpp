/*
 * Builds an application state on temporary folders and can plant stream entries straight into its
 * table, with no recording started. At the end the clip worker goes first, then the streams are
 * stopped by id.
 */
#include "support/capture_state.h"

#include "desktop/streams/streams.h"

namespace kv::test {

// Members are built in the order the class declares them: home_ and tmp_ have to stand before
// tmpdir_ and state_, which take their paths.
CaptureState::CaptureState() : tmpdir_("TMPDIR", tmp_.path().string()), state_(Settings{}, home_.clips_dir()) {}

CaptureState::~CaptureState() {
  state_.auto_clip_worker = {};  // stopped and joined while the handle still exists
  // The ids are copied and the lock released before stop_stream gets the state, so the table is
  // not being walked while streams are stopped.
  std::vector<std::uint32_t> ids;
  {
    std::lock_guard lock(state_.streams_mutex);
    for (const auto& [id, entry] : state_.streams) ids.push_back(id);
  }
  for (std::uint32_t id : ids) stop_stream(state_, id);
}

std::uint32_t CaptureState::add_idle_session(std::string url, const std::vector<Segment>& segments) {
  StreamEntry entry;
  entry.url = url;
  CaptureSession& s = entry.session;
  s.url = std::move(url);
  s.buffer = std::make_shared<SegmentBuffer>(600.0);
  s.buffer->segments.assign(segments.begin(), segments.end());
  s.stop = std::make_shared<std::atomic<bool>>(false);
  s.moments = std::make_shared<MomentList>();
  s.chat_live = std::make_shared<std::atomic<bool>>(false);
  s.vote = std::make_shared<ClipVote>();
  s.watch = std::make_shared<SegmentListWatch>();
  std::uint32_t id = state_.next_stream_id.fetch_add(1);
  std::lock_guard lock(state_.streams_mutex);
  state_.streams.emplace(id, std::move(entry));
  return id;
}

}  // namespace kv::test
