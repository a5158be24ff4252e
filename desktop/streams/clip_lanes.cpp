#include "desktop/streams/clip_lanes.h"

#include <algorithm>
#include <utility>

namespace kv {

ClipLanes::~ClipLanes() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
    for (auto& [id, lane] : lanes_) lane.queue.clear();
  }
  // No post() runs any more, so the map keeps its shape while the threads end.
  for (auto& [id, lane] : lanes_)
    if (lane.thread.joinable()) lane.thread.join();
}

void ClipLanes::post(std::uint32_t session, std::function<void()> job) {
  std::lock_guard lock(mutex_);
  if (closing_) return;
  // Lanes whose thread has finished and that have nothing queued are dropped,
  // so sessions that are gone leave nothing behind.
  for (auto it = lanes_.begin(); it != lanes_.end();) {
    Lane& lane = it->second;
    if (it->first != session && !lane.running && lane.queue.empty()) {
      if (lane.thread.joinable()) lane.thread.join();  // it has only its return left
      it = lanes_.erase(it);
    } else {
      ++it;
    }
  }
  Lane& lane = lanes_[session];
  lane.queue.push_back(std::move(job));
  if (lane.running) return;
  if (lane.thread.joinable()) lane.thread.join();
  lane.running = true;
  lane.thread = std::thread(&ClipLanes::run_lane, this, session);
}

void ClipLanes::wait_idle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock,
             [this] { return std::ranges::none_of(lanes_, [](const auto& entry) { return entry.second.running; }); });
}

void ClipLanes::run_lane(std::uint32_t session) {
  for (;;) {
    std::function<void()> job;
    {
      std::lock_guard lock(mutex_);
      Lane& lane = lanes_.at(session);
      if (lane.queue.empty()) {
        lane.running = false;
        idle_.notify_all();
        return;
      }
      job = std::move(lane.queue.front());
      lane.queue.pop_front();
    }
    try {
      job();
    } catch (...) {
      // One clip that could not be cut does not end the lane.
    }
  }
}

}  // namespace kv
