#pragma once
// Independent pieces of one job spread over a few threads: fn(index, worker)
// runs once for every index below `count`, on at most `workers` threads (the
// calling thread is worker 0; the others are started here and joined before
// it returns), each worker taking the next index as it finishes one. So a
// worker's own state (worker < workers) is only ever used from one thread.
// The first exception thrown stops the handing out of further indices and is
// thrown again on the calling thread once every worker has stopped.
// Any thread.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace kv {

// The workers for drawing-sized pieces of work: up to 4, fewer on a machine
// with fewer hardware threads.
inline unsigned small_pool_workers() { return std::clamp(std::thread::hardware_concurrency(), 1u, 4u); }

template <typename Fn>
void parallel_for(std::size_t count, unsigned workers, Fn&& fn) {
  if (count == 0) return;
  workers = static_cast<unsigned>(std::clamp<std::size_t>(workers, 1, count));
  std::atomic<std::size_t> next{0};
  std::mutex failure_mutex;
  std::exception_ptr failure;
  auto work = [&](unsigned worker) {
    for (std::size_t index = next.fetch_add(1); index < count; index = next.fetch_add(1)) {
      try {
        fn(index, worker);
      } catch (...) {
        const std::lock_guard lock(failure_mutex);
        if (!failure) failure = std::current_exception();
        next.store(count);
        return;
      }
    }
  };
  {
    std::vector<std::jthread> threads;
    threads.reserve(workers - 1);
    for (unsigned worker = 1; worker < workers; ++worker) threads.emplace_back(work, worker);
    work(0);
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace kv
