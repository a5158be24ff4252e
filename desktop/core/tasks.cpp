#include "desktop/core/tasks.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

namespace kv {

namespace {

// A pool that starts a new thread whenever a job arrives and no worker is
// idle, and never ends a thread. The pools are created once and never
// destroyed, so their threads live as long as the process.
class GrowingPool {
 public:
  explicit GrowingPool(std::size_t initial) {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < initial; ++i) start_worker_locked();
  }

  void submit(std::move_only_function<void()> job) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(job));
    if (queue_.size() > idle_) start_worker_locked();
    ready_.notify_one();
  }

 private:
  void start_worker_locked() {
    try {
      std::thread([this] { work(); }).detach();
      ++idle_;  // counted as idle until it takes a job
    } catch (const std::system_error& e) {
      // Out of threads: the job waits for a busy worker to come free.
      std::fprintf(stderr, "could not start a worker thread: %s\n", e.what());
    }
  }

  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ready_.wait(lock, [this] { return !queue_.empty(); });
      std::move_only_function<void()> job = std::move(queue_.front());
      queue_.pop_front();
      --idle_;
      lock.unlock();
      try {
        job();
      } catch (...) {
        // A job's failure stays inside the job.
      }
      job = nullptr;
      lock.lock();
      ++idle_;
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::move_only_function<void()>> queue_;
  std::size_t idle_ = 0;
};

GrowingPool& task_pool() {
  static GrowingPool* pool = new GrowingPool(std::max(4u, std::thread::hardware_concurrency()));
  return *pool;
}

GrowingPool& blocking_pool() {
  static GrowingPool* pool = new GrowingPool(0);
  return *pool;
}

std::atomic<std::uint64_t> next_task_id{1};

}  // namespace

void spawn_task(std::move_only_function<void()> job) { task_pool().submit(std::move(job)); }

void spawn_blocking(std::move_only_function<void()> job) { blocking_pool().submit(std::move(job)); }

std::string join_error_text(std::exception_ptr failure) {
  std::uint64_t id = next_task_id.fetch_add(1);
  try {
    if (failure) std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    std::string quoted;
    for (char c : std::string_view(e.what())) {
      if (c == '"' || c == '\\') quoted += '\\';
      quoted += c;
    }
    return fmt::format("task {} panicked with message \"{}\"", id, quoted);
  } catch (...) {
  }
  return fmt::format("task {} panicked", id);
}

}  // namespace kv
