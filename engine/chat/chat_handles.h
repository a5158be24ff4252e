#pragma once
// What a chat source of a capture session holds: its own analyser sender and
// references to the session's flags and clip vote. The capture session hands
// these out; chat sources never see the session itself.
#include <atomic>
#include <memory>

#include "engine/analysis/analyser_channel.h"
#include "engine/chat/clip_vote.h"

namespace kv {

struct ChatHandles {
  AnalyserSender analyser_tx;
  std::shared_ptr<std::atomic<bool>> chat_live;
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<ClipVote> vote;
};

}  // namespace kv
