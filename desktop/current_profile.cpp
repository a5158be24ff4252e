/*
 * Keeps one id string under a shared mutex; readers receive a copy made while the lock is held.
 */
#include "desktop/current_profile.h"

#include <mutex>
#include <shared_mutex>

namespace kv {

namespace {
std::shared_mutex profile_mutex;
std::string profile_id;
}  // namespace

void set_current_profile(std::string_view id) {
  std::unique_lock lock(profile_mutex);
  profile_id.assign(id);
}

std::string current_profile_id() {
  std::shared_lock lock(profile_mutex);
  return profile_id;
}

}  // namespace kv
