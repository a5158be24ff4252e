#pragma once
// The highlight search job of a past broadcast (engine/vod/vod_search.h tells
// its steps).
// Threads: vod_clips_job blocks its caller (a blocking-pool job) until it
// ends; the events are called on that thread. The cancel flag may be set from
// any thread: the job sees it after every window while listening (and at
// least every 150 ms while ffmpeg is silent) and before each download and
// every 150 ms during one; every child is then killed with its process group
// and reaped.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "engine/records.h"
#include "engine/vod/vod_search.h"

namespace kv {

struct VodRequest {
  std::string link;              // trimmed, https://
  std::uint32_t count = 1;       // 1..12
  std::filesystem::path folder;  // the clips folder, fixed for the job
  std::shared_ptr<std::atomic<bool>> cancel;
};

struct VodEvents {
  std::function<void(double secs)> listening;                          // at most once per 30 s of audio
  std::function<void(std::uint64_t n, std::uint64_t total)> fetching;  // before each download
  std::function<void(const ClipInfo& clip)> clip;                      // after each clip written
  // One line on standard error (without its line feed); empty: stderr.
  std::function<void(std::string_view line)> report;
};

// The number of clips written, or the error text that answers the command
// ("Cancelado", the listening failure, a tool's start failure).
std::expected<std::uint64_t, std::string> vod_clips_job(const VodRequest& request, const VodEvents& events);

}  // namespace kv
