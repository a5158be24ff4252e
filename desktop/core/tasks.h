#pragma once
// Where asynchronous work runs.
//   - The task pool runs asynchronous commands and other short-lived tasks.
//   - The blocking pool runs the long, blocking parts: ffmpeg and yt-dlp
//     runs, native dialogs, copies, the sign-in wait.
// Both pools start threads as they are needed (a task never waits for a free
// worker, so a command that waits for its job cannot starve another one) and
// keep every thread for the life of the process: child processes get a
// parent-death signal tied to the thread that started them, so a thread that
// starts children must never end while they run. Every job's failure is
// caught: a job never takes a worker down. Any thread may submit work.
#include <exception>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

namespace kv {

void spawn_task(std::move_only_function<void()> job);
void spawn_blocking(std::move_only_function<void()> job);

// The text reported when a job ended by an unhandled failure: "task 7
// panicked with message \"...\"", or "task 7 panicked" when it carries none.
std::string join_error_text(std::exception_ptr failure);

// Runs fn on the blocking pool and waits for it: the job's value, or the
// join-error text when the job threw. Call it from a task or any thread
// other than the main thread.
template <class F>
auto run_blocking(F&& fn) -> std::expected<std::invoke_result_t<std::decay_t<F>>, std::string> {
  using T = std::invoke_result_t<std::decay_t<F>>;
  using Result = std::expected<T, std::string>;
  auto promise = std::make_shared<std::promise<Result>>();
  std::future<Result> future = promise->get_future();
  spawn_blocking([promise, fn = std::forward<F>(fn)]() mutable {
    try {
      if constexpr (std::is_void_v<T>) {
        fn();
        promise->set_value(Result{});
      } else {
        promise->set_value(Result{fn()});
      }
    } catch (...) {
      promise->set_value(Result{std::unexpect, join_error_text(std::current_exception())});
    }
  });
  return future.get();
}

}  // namespace kv
