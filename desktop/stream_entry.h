#pragma once
// One recorded stream in the stream map of the application state: its capture
// session, its series mode and its preview cache. Read and changed only with
// the stream map's lock held.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "engine/capture/capture_session.h"
#include "engine/capture/clip_pool.h"

namespace kv {

// Series mode: consecutive clips of `secs` seconds cut by the automatic clip
// worker from `position` on the session timeline.
struct SeriesState {
  bool on = false;
  double secs = 0.0;
  double position = 0.0;
  std::uint32_t made = 0;
};

// The last preview still and the segment it was made from.
struct PreviewCache {
  std::filesystem::path segment;
  std::string data_url;
};

struct StreamEntry {
  SeriesState series;
  CaptureSession session;
  std::string url;  // the link as start_stream accepted it (trimmed)
  std::optional<PreviewCache> preview;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  ClipPool::Lease clip_pool;  // keeps the clip pool's processes ready while the stream records
};

}  // namespace kv
