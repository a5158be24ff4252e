#pragma once
// The one shared state of the process. Built once at start-up, lent by
// reference to every command, task and thread, never copied or torn down.
// Each member with a mutex is read or changed only with that lock held; no
// lock guards two members. Lock order where two are held: streams_mutex,
// then settings_mutex, then clips_root_mutex. A session's own locks may be
// taken inside streams_mutex, never the reverse.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "desktop/core/http_client.h"
#include "desktop/settings.h"
#include "desktop/stream_entry.h"

namespace kv {

// A service's cached access token. Its lock is taken alone, only to copy or
// change the entry; never across a network call. Any thread.
//
// Each token is tagged with the account it belongs to (the account's secret
// name, "youtube@0a1b2c3d4e5f"), and the cache counts how often it was
// emptied (disconnect, profile switch): a renewal notes the generation before
// it reads the account and stores its answer only when no emptying came in
// between, so an answer for the previous profile's account never lands in a
// cache emptied for the next one. A new sign-in starts a new generation too:
// a renewal begun with the previous account's refresh token lands nowhere.
class TokenCache {
 public:
  using Clock = std::chrono::steady_clock;

  // Keeps the token until now + lifetime - 60 s (never before now: a
  // lifetime of 60 s or less is stored already expired). Untagged.
  void store(std::string token, std::chrono::seconds lifetime, Clock::time_point now = Clock::now());
  // The token while the clock is strictly before its expiry, whoever owns it.
  std::optional<std::string> get(Clock::time_point now = Clock::now()) const;
  // Empties the cache and starts a new generation.
  void clear();

  std::uint64_t generation() const;
  // Stores `account`'s token by the rule of store() when the generation is
  // still `generation`; false (nothing stored) otherwise.
  bool store_for(std::string_view account, std::uint64_t generation, std::string token, std::chrono::seconds lifetime,
                 Clock::time_point now = Clock::now());
  // A new sign-in's token for `account`: when the generation is still
  // `generation`, starts a new one (every renewal begun before lands nowhere)
  // and stores the token by the rule of store(); false (nothing changes)
  // otherwise.
  bool store_signed_in(std::string_view account, std::uint64_t generation, std::string token,
                       std::chrono::seconds lifetime, Clock::time_point now = Clock::now());
  // The token while it is valid and belongs to `account`.
  std::optional<std::string> get_for(std::string_view account, Clock::time_point now = Clock::now()) const;

 private:
  struct Entry {
    std::string token;
    Clock::time_point expiry;
    std::string account;
  };
  mutable std::mutex mutex_;
  std::optional<Entry> entry_;
  std::uint64_t generation_ = 0;
};

struct ServiceClient {
  HttpClient http;
  TokenCache token_cache;
};

struct AppState {
  AppState(Settings settings, std::filesystem::path clips_root);
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  ServiceClient youtube_api;
  ServiceClient tiktok_api;
  // Shared with the running past-broadcast search; set by vod_cancel.
  std::shared_ptr<std::atomic<bool>> vod_cancel = std::make_shared<std::atomic<bool>>(false);

  std::mutex streams_mutex;
  std::map<std::uint32_t, StreamEntry> streams;

  std::mutex clips_root_mutex;
  std::filesystem::path clips_root;

  std::mutex settings_mutex;
  Settings settings;

  std::atomic<std::uint32_t> next_stream_id{1};
  std::atomic<bool> auto_clips{true};
  std::atomic<bool> vod_running{false};

  // The automatic clip worker (desktop/streams/auto_clips.h), started once by
  // setup_app. Declared last so that it is stopped and joined before any
  // other member goes away.
  std::jthread auto_clip_worker;
};

}  // namespace kv
