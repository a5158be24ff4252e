#pragma once
// One recorded stream in the stream map of the application state. The capture
// session, series state and preview cache join it as capture grows.
#include <chrono>
#include <string>

namespace kv {

struct StreamEntry {
  std::string url;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
};

}  // namespace kv
