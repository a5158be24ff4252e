#pragma once
// The warm ffmpeg processes of clip cutting (engine/media/warm_ffmpeg.h): one
// for the cut and one for the still, for the whole application, kept started
// for the clips folder of the latest clip while at least one lease is held.
// Each recording session holds a lease, so the pool starts with the first
// recording and ends with the last. It lives here rather than in
// engine/media because it pairs the cut's command, which is capture's, with
// the still's.
//
// Any thread may call every function; a lease is released by the thread that
// destroys it, which then waits for the pool's processes to be killed and
// reaped when it was the last.
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>

#include <sys/types.h>

#include "engine/media/warm_ffmpeg.h"

namespace kv {

class ClipPool {
 public:
  class Lease {
   public:
    Lease() = default;
    Lease(Lease&& other) noexcept;
    Lease& operator=(Lease&& other) noexcept;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease();

   private:
    friend class ClipPool;
    explicit Lease(ClipPool* pool) : pool_(pool) {}
    ClipPool* pool_ = nullptr;
  };

  ClipPool();
  ClipPool(const ClipPool&) = delete;
  ClipPool& operator=(const ClipPool&) = delete;

  // Keeps the pool running until the lease is dropped; the first lease starts
  // one cut and one still waiting for clips in `folder`.
  Lease hold(const std::filesystem::path& folder);

  // The waiting process for a clip in `folder`, if there is one that was
  // started for that folder; its replacement starts at once (for `folder`).
  std::optional<MediaRun> take_cut(const std::filesystem::path& folder);
  std::optional<MediaRun> take_still(const std::filesystem::path& folder);

  // The waiting processes' ids (tests, benchmarks).
  std::optional<pid_t> waiting_cut() const { return cut_.waiting_pid(); }
  std::optional<pid_t> waiting_still() const { return still_.waiting_pid(); }

 private:
  void release();

  std::mutex mutex_;  // guards leases_ and the opening and closing of the slots
  std::size_t leases_ = 0;
  WarmSlot cut_;
  WarmSlot still_;
};

// The application's one pool.
ClipPool& clip_pool();

}  // namespace kv
