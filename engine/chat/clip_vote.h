#pragma once
// A capture session's chat clip vote: three different voters within 20 s, or
// one privileged chatter (broadcaster, moderator, on Twitch also a VIP), fire
// it; for 20 s after a firing every vote is ignored. The automatic clip
// worker takes and clears the triggered flag.
//
// Threads: every field is guarded by the vote's mutex. Chat sources take only
// this lock, for one vote at a time.
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kv {

struct ClipVote {
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kWindow{20};

  std::mutex mutex;
  // The votes of the current window, oldest first, one per user name (bytes).
  std::vector<std::pair<std::string, Clock::time_point>> voters;
  std::optional<Clock::time_point> last_trigger;
  bool triggered = false;
};

// Applies one vote at the monotonic instant now. The caller holds vote.mutex.
void clip_vote(ClipVote& vote, std::string_view user, bool privileged, ClipVote::Clock::time_point now);

// Takes the lock, reads the monotonic clock and applies the vote.
void register_clip_vote(ClipVote& vote, std::string_view user, bool privileged);

// Reads and clears the triggered flag under the lock.
bool take_clip_trigger(ClipVote& vote);

}  // namespace kv
