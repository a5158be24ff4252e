#include "engine/capture/clip_pool.h"

#include <utility>

#include "engine/capture/clip_cut.h"

namespace fs = std::filesystem;

namespace kv {

ClipPool::Lease::Lease(Lease&& other) noexcept : pool_(std::exchange(other.pool_, nullptr)) {}

ClipPool::Lease& ClipPool::Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
    Lease old(std::move(*this));
    pool_ = std::exchange(other.pool_, nullptr);
  }
  return *this;
}

ClipPool::Lease::~Lease() {
  if (pool_) pool_->release();
}

// The still's warm process reads the first segments' bytes on its standard
// input: it cannot be told a file name after it has started.
ClipPool::ClipPool() : cut_(clip_cut_command, "mp4"), still_(clip_still_command, "jpg") {}

ClipPool::Lease ClipPool::hold(const fs::path& folder) {
  std::lock_guard lock(mutex_);
  if (leases_++ == 0) {
    cut_.open(folder);
    still_.open(folder);
  }
  return Lease(this);
}

void ClipPool::release() {
  std::lock_guard lock(mutex_);
  if (--leases_ == 0) {
    cut_.close();
    still_.close();
  }
}

std::optional<MediaRun> ClipPool::take_cut(const fs::path& folder) { return cut_.take(folder); }

std::optional<MediaRun> ClipPool::take_still(const fs::path& folder) { return still_.take(folder); }

ClipPool& clip_pool() {
  // Never destroyed: a lease may be released by a thread that outlives
  // static destruction.
  static ClipPool* const pool = new ClipPool();
  return *pool;
}

}  // namespace kv
