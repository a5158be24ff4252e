// Spreading independent pieces over a few threads: every index exactly once,
// each worker's state touched by one thread only, and a failure brought back
// to the caller.
#include "engine/base/parallel_for.h"

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

namespace kv {
namespace {

TEST(ParallelFor, EveryIndexOnceOnItsOwnWorkers) {
  struct Case {
    std::size_t count;
    unsigned workers;
  };
  // The cases cover no pieces at all, fewer pieces than workers, many pieces on one worker, and
  // zero workers, which counts as one: the max above gives it a single slot, so worker 0 must do
  // all 10.
  for (const Case c : {Case{0, 4}, Case{1, 4}, Case{3, 4}, Case{75, 4}, Case{75, 1}, Case{10, 0}}) {
    std::vector<int> calls(c.count, 0);
    std::vector<std::thread::id> worker_thread(std::max(c.workers, 1u));
    std::vector<unsigned> clashes(worker_thread.size(), 0);
    std::mutex mutex;
    parallel_for(c.count, c.workers, [&](std::size_t i, unsigned worker) {
      // The lock guards all three vectors, since pieces run at the same time.
      const std::lock_guard lock(mutex);
      ++calls[i];
      ASSERT_LT(worker, worker_thread.size());
      // A default id marks a slot nobody has used; the first piece claims it, and a later piece
      // from another thread is a clash.
      if (worker_thread[worker] == std::thread::id{}) worker_thread[worker] = std::this_thread::get_id();
      if (worker_thread[worker] != std::this_thread::get_id()) ++clashes[worker];
    });
    EXPECT_EQ(calls, std::vector<int>(c.count, 1)) << c.count << " on " << c.workers;
    EXPECT_EQ(clashes, std::vector<unsigned>(worker_thread.size(), 0)) << "a worker's state on two threads";
  }
}

TEST(ParallelFor, WorkerZeroIsTheCaller) {
  const auto caller = std::this_thread::get_id();
  std::atomic<int> wrong{0};
  parallel_for(40, 4, [&](std::size_t, unsigned worker) {
    // Compares both ways: worker 0 on another thread is wrong, and so is the caller running under
    // another number.
    if ((worker == 0) != (std::this_thread::get_id() == caller)) ++wrong;
  });
  EXPECT_EQ(wrong.load(), 0);
}

TEST(ParallelFor, AFailureComesBackAfterTheOthersStop) {
  std::atomic<int> running{0}, after_return{0};
  std::atomic<bool> returned{false};
  try {
    parallel_for(1000, 4, [&](std::size_t i, unsigned) {
      ++running;
      // The throw skips the decrement below, so this piece leaves running at 1 for good.
      if (i == 5) throw std::runtime_error("piece 5");
      std::this_thread::yield();
      if (returned) ++after_return;
      --running;
    });
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    // Set once the exception has arrived, so a piece still going after that would be counted in
    // after_return.
    returned = true;
    EXPECT_STREQ(e.what(), "piece 5");
  }
  EXPECT_EQ(running.load(), 1) << "only the failed piece never finished; the rest ended before the return";
  EXPECT_EQ(after_return.load(), 0);
}

}  // namespace
}  // namespace kv
