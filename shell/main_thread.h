#pragma once
// GTK and WebKit are touched only on the main thread. These helpers hand work
// to it from any thread.
#include <functional>

namespace kv::shell {

// Runs `fn` on the main thread: at once when called there while the main loop
// runs, else from the loop soon after. Exceptions from `fn` are dropped.
void run_on_main(std::function<void()> fn);

// True on the thread that runs the main loop.
bool on_main_thread();

}  // namespace kv::shell
