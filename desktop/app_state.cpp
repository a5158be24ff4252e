/*
 * Keeps one access token per cache behind a mutex and hands out copies while it is valid. A
 * renewal reads generation() first and later offers its token to store_for or store_signed_in,
 * which refuse it if the counter has moved meanwhile. Each store replaces the whole entry, with an
 * expiry computed by expiry_of.
 */
#include "desktop/app_state.h"

#include <algorithm>

namespace kv {

namespace {

// Ten years is "forever" for a token and keeps the sum far from overflow.
TokenCache::Clock::time_point expiry_of(std::chrono::seconds lifetime, TokenCache::Clock::time_point now) {
  constexpr std::chrono::seconds kLongest = std::chrono::hours(24 * 365 * 10);
  constexpr std::chrono::seconds kMargin(60);
  // 3600 s becomes 3540 s; 60 s, 0 or a negative lifetime becomes 0, which get() treats as expired
  // because it needs now < expiry. Comparing before subtracting keeps an extreme negative value
  // from overflowing.
  std::chrono::seconds usable = lifetime <= kMargin ? std::chrono::seconds(0) : std::min(lifetime - kMargin, kLongest);
  return now + usable;
}

}  // namespace

void TokenCache::store(std::string token, std::chrono::seconds lifetime, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  entry_ = Entry{std::move(token), expiry_of(lifetime, now), {}};
}

std::optional<std::string> TokenCache::get(Clock::time_point now) const {
  std::lock_guard lock(mutex_);
  if (entry_ && now < entry_->expiry) return entry_->token;
  return std::nullopt;
}

void TokenCache::clear() {
  std::lock_guard lock(mutex_);
  entry_.reset();
  ++generation_;
}

std::uint64_t TokenCache::generation() const {
  std::lock_guard lock(mutex_);
  return generation_;
}

bool TokenCache::store_for(std::string_view account, std::uint64_t generation, std::string token,
                           std::chrono::seconds lifetime, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  // Compared under the same lock as the write below, so clear() cannot slip in between the two.
  if (generation != generation_) return false;
  entry_ = Entry{std::move(token), expiry_of(lifetime, now), std::string(account)};
  return true;
}

bool TokenCache::store_signed_in(std::string_view account, std::uint64_t generation, std::string token,
                                 std::chrono::seconds lifetime, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  if (generation != generation_) return false;
  // With generation 5 passed in and matched, the counter becomes 6, so a second caller still
  // holding 5 is refused.
  ++generation_;
  entry_ = Entry{std::move(token), expiry_of(lifetime, now), std::string(account)};
  return true;
}

std::optional<std::string> TokenCache::get_for(std::string_view account, Clock::time_point now) const {
  std::lock_guard lock(mutex_);
  if (entry_ && now < entry_->expiry && entry_->account == account) return entry_->token;
  return std::nullopt;
}

AppState::AppState(Settings s, std::filesystem::path root) : clips_root(std::move(root)), settings(std::move(s)) {}

}  // namespace kv
