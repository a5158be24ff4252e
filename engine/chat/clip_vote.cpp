/*
 * Turns single votes into one pending trigger that stays set until it is taken, with a quiet
 * window after each firing.
 */
#include "engine/chat/clip_vote.h"

#include <algorithm>

namespace kv {

void clip_vote(ClipVote& vote, std::string_view user, bool privileged, ClipVote::Clock::time_point now) {
  if (vote.last_trigger && now - *vote.last_trigger < ClipVote::kWindow) return;
  // Dropping the user's earlier vote before adding the new one keeps a repeat from counting twice
  // and gives it a fresh time.
  std::erase_if(vote.voters,
                [&](const auto& entry) { return now - entry.second >= ClipVote::kWindow || entry.first == user; });
  vote.voters.emplace_back(std::string(user), now);
  if (privileged || vote.voters.size() >= 3) {
    vote.triggered = true;
    vote.voters.clear();
    vote.last_trigger = now;
  }
}

void register_clip_vote(ClipVote& vote, std::string_view user, bool privileged) {
  std::lock_guard lock(vote.mutex);
  clip_vote(vote, user, privileged, ClipVote::Clock::now());
}

bool take_clip_trigger(ClipVote& vote) {
  std::lock_guard lock(vote.mutex);
  return std::exchange(vote.triggered, false);
}

}  // namespace kv
