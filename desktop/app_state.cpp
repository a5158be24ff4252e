#include "desktop/app_state.h"

#include <algorithm>

namespace kv {

void TokenCache::store(std::string token, std::chrono::seconds lifetime, Clock::time_point now) {
  // Ten years is "forever" for a token and keeps the sum far from overflow.
  constexpr std::chrono::seconds kLongest = std::chrono::hours(24 * 365 * 10);
  constexpr std::chrono::seconds kMargin(60);
  std::chrono::seconds usable = lifetime <= kMargin ? std::chrono::seconds(0) : std::min(lifetime - kMargin, kLongest);
  std::lock_guard lock(mutex_);
  entry_ = Entry{std::move(token), now + usable};
}

std::optional<std::string> TokenCache::get(Clock::time_point now) const {
  std::lock_guard lock(mutex_);
  if (entry_ && now < entry_->expiry) return entry_->token;
  return std::nullopt;
}

void TokenCache::clear() {
  std::lock_guard lock(mutex_);
  entry_.reset();
}

AppState::AppState(Settings s, std::filesystem::path root) : clips_root(std::move(root)), settings(std::move(s)) {}

}  // namespace kv
