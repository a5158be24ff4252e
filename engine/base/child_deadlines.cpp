#include "engine/base/child_deadlines.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <thread>

namespace kv {

namespace {

constexpr std::size_t kKinds = 6;
std::atomic<std::int64_t> deadlines_ms[kKinds] = {
    60'000,   // measure: a 2-second segment, measured in well under a second
    300'000,  // cut: a stream copy of at most ten minutes of segments
    60'000,   // still: one frame of one file
    60'000,   // probe: the header of one file
    30'000,   // query: one yt-dlp question
    180'000,  // transcribe: a minute of audio, which the base model takes in seconds
};

// A healthy render writes something every few hundred milliseconds.
std::atomic<std::int64_t> stall_limit_ms{60'000};

std::size_t index_of(ChildKind kind) { return static_cast<std::size_t>(kind); }

}  // namespace

std::chrono::milliseconds child_deadline(ChildKind kind) {
  return std::chrono::milliseconds(deadlines_ms[index_of(kind)].load());
}

ScopedChildDeadline::ScopedChildDeadline(ChildKind kind, std::chrono::milliseconds deadline)
    : kind_(kind), old_(child_deadline(kind)) {
  deadlines_ms[index_of(kind)].store(deadline.count());
}

ScopedChildDeadline::~ScopedChildDeadline() { deadlines_ms[index_of(kind_)].store(old_.count()); }

std::chrono::milliseconds child_stall_limit() { return std::chrono::milliseconds(stall_limit_ms.load()); }

ScopedStallLimit::ScopedStallLimit(std::chrono::milliseconds limit) : old_(child_stall_limit()) {
  stall_limit_ms.store(limit.count());
}

ScopedStallLimit::~ScopedStallLimit() { stall_limit_ms.store(old_.count()); }

namespace detail {

// One armed deadline; every field is guarded by the watchdog's lock.
struct DeadlineEntry {
  Child* child = nullptr;  // null once disarmed or fired
  bool expired = false;
};

}  // namespace detail

namespace {

// One thread for every armed deadline of the process, made on first use and
// never destroyed (like the spawner). The kill happens under its lock, and a
// watch disarms under the same lock, so a child is never killed after its
// watch has gone.
class Watchdog {
 public:
  static Watchdog& instance() {
    static Watchdog* const watchdog = new Watchdog();
    return *watchdog;
  }

  void arm(const std::shared_ptr<detail::DeadlineEntry>& entry, std::chrono::steady_clock::time_point when) {
    std::lock_guard lock(mutex_);
    entries_.emplace(when, entry);
    wake_.notify_all();
  }

  void disarm(detail::DeadlineEntry& entry) {
    std::lock_guard lock(mutex_);
    entry.child = nullptr;  // the loop drops the entry when its time comes
  }

  bool expired(const detail::DeadlineEntry& entry) {
    std::lock_guard lock(mutex_);
    return entry.expired;
  }

 private:
  Watchdog() {
    std::thread([this] { loop(); }).detach();
  }

  void loop() {
    std::unique_lock lock(mutex_);
    while (true) {
      if (entries_.empty()) {
        wake_.wait(lock);
        continue;
      }
      const auto first = entries_.begin();
      if (std::chrono::steady_clock::now() < first->first) {
        wake_.wait_until(lock, first->first);
        continue;
      }
      std::shared_ptr<detail::DeadlineEntry> entry = std::move(first->second);
      entries_.erase(first);
      if (entry->child) {
        entry->child->kill();
        entry->child = nullptr;
        entry->expired = true;
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::multimap<std::chrono::steady_clock::time_point, std::shared_ptr<detail::DeadlineEntry>> entries_;
};

}  // namespace

ChildDeadlineWatch::ChildDeadlineWatch(Child& child, std::chrono::milliseconds after)
    : entry_(std::make_shared<detail::DeadlineEntry>()) {
  entry_->child = &child;
  Watchdog::instance().arm(entry_, std::chrono::steady_clock::now() + after);
}

ChildDeadlineWatch::~ChildDeadlineWatch() { Watchdog::instance().disarm(*entry_); }

bool ChildDeadlineWatch::expired() const { return Watchdog::instance().expired(*entry_); }

void KillSwitch::trip() {
  std::lock_guard lock(mutex_);
  tripped_ = true;
  for (Child* child : children_) child->kill();
}

bool KillSwitch::tripped() const {
  std::lock_guard lock(mutex_);
  return tripped_;
}

bool KillSwitch::attach(Child& child) {
  std::lock_guard lock(mutex_);
  if (tripped_) return false;
  children_.push_back(&child);
  return true;
}

void KillSwitch::detach(Child& child) {
  std::lock_guard lock(mutex_);
  std::erase(children_, &child);
}

}  // namespace kv
