#pragma once
// Waiting in tests for a condition that another thread or process brings
// about. The limit only ends a test whose condition never comes; nothing is
// asserted about how long it took.
#include <chrono>
#include <functional>

namespace kv::test {

// Polls every 50 ms until done() holds; false when the limit passes first.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit);

}  // namespace kv::test
