/*
 * Checks the two ways to hand work to the pools: run_blocking waits and gives back the job's value
 * or an error text, while spawn_blocking and spawn_task return at once. The pool tests therefore
 * use promises, latches and counters on the stack to learn when work has ended, and wait on them
 * with time limits so that a starved pool fails the test instead of hanging it.
 */
#include "desktop/core/tasks.h"

#include <atomic>
#include <future>
#include <latch>
#include <stdexcept>

#include <gtest/gtest.h>

namespace kv {
namespace {

using namespace std::chrono_literals;

TEST(RunBlocking, GivesTheJobsValue) {
  auto r = run_blocking([] { return 41 + 1; });
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, 42);
  // The results nest: the outer one says whether the job ran to its end, the inner one is the
  // job's own. A returned error is therefore still a value outside.
  auto text =
      run_blocking([]() -> std::expected<std::string, std::string> { return std::unexpected("ffmpeg failed"); });
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->error(), "ffmpeg failed");
  bool ran = false;
  EXPECT_TRUE(run_blocking([&] { ran = true; }).has_value());
  EXPECT_TRUE(ran);
}

// The message is quoted and its inner quotes escaped, so disk "full" appears as "disk \"full\"".
TEST(RunBlocking, AJobThatThrowsGivesTheJoinErrorText) {
  auto r = run_blocking([]() -> int { throw std::runtime_error("disk \"full\""); });
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("task ")) << r.error();
  EXPECT_TRUE(r.error().ends_with(R"(panicked with message "disk \"full\"")")) << r.error();

  // An int is no std::exception and has no message to show, so the text stops at "panicked".
  auto odd = run_blocking([] { throw 7; });
  ASSERT_FALSE(odd.has_value());
  EXPECT_TRUE(odd.error().ends_with(" panicked")) << odd.error();

  // The pool survives and goes on.
  EXPECT_EQ(*run_blocking([] { return 1; }), 1);
}

TEST(Pools, ManyWaitingJobsDoNotStarveEachOther) {
  // Every job waits until all of them run at once: only a pool that starts
  // threads as needed gets through.
  constexpr int kJobs = 64;
  std::latch all_started(kJobs);
  std::atomic<int> done{0};
  std::promise<void> finished;
  for (int i = 0; i < kJobs; ++i) {
    spawn_blocking([&] {
      all_started.arrive_and_wait();
      // The increment is atomic, so exactly one job sees 64 and the promise is set once.
      if (++done == kJobs) finished.set_value();
    });
  }
  EXPECT_EQ(finished.get_future().wait_for(60s), std::future_status::ready);
}

TEST(Pools, TasksWaitingForJobsLeaveRoomForOtherTasks) {
  constexpr int kWaiting = 32;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> finished{0};
  // Each task holds its own copy of the shared future and blocks in run_blocking until the
  // release.
  for (int i = 0; i < kWaiting; ++i)
    spawn_task([&, released] {
      run_blocking([released] { released.wait(); });
      ++finished;
    });
  std::promise<int> quick;
  spawn_task([&] { quick.set_value(5); });
  auto answer = quick.get_future();
  EXPECT_EQ(answer.wait_for(30s), std::future_status::ready);
  // Release comes only after the quick task was awaited, which proves it ran beside 32 blocked
  // ones.
  release.set_value();
  // Polls for at most 600 x 50 ms, or 30 seconds.
  for (int i = 0; i < 600 && finished < kWaiting; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(finished.load(), kWaiting);
}

TEST(Pools, AThrowingTaskDoesNotTakeThePoolDown) {
  for (int i = 0; i < 8; ++i) spawn_task([] { throw std::runtime_error("x"); });
  std::promise<void> ok;
  spawn_task([&] { ok.set_value(); });
  EXPECT_EQ(ok.get_future().wait_for(30s), std::future_status::ready);
}

}  // namespace
}  // namespace kv
