#pragma once
// One lane of clip cuts per capture session: a session's automatic clips are
// cut one after another, in the order they were handed in, on a thread of
// the lane's own, so a slow (or hanging, until its deadline) cut of one
// session never delays another session's clips. A lane's thread ends when its
// queue is empty and starts again with the next clip.
//
// Threads: post() and wait_idle() may be called from any thread; the lanes'
// jobs run on the lanes' threads. Destroying the lanes drops the clips not yet
// started and waits for the running ones.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace kv {

class ClipLanes {
 public:
  ClipLanes() = default;
  ~ClipLanes();
  ClipLanes(const ClipLanes&) = delete;
  ClipLanes& operator=(const ClipLanes&) = delete;

  // Queues the job on the session's lane. A job that throws ends only itself.
  void post(std::uint32_t session, std::function<void()> job);

  // Blocks until every lane has run its whole queue.
  void wait_idle();

 private:
  struct Lane {
    std::deque<std::function<void()>> queue;
    bool running = false;
    std::thread thread;
  };
  void run_lane(std::uint32_t session);

  std::mutex mutex_;  // guards everything below
  std::condition_variable idle_;
  std::map<std::uint32_t, Lane> lanes_;
  bool closing_ = false;
};

}  // namespace kv
