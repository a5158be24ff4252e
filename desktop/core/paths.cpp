/*
 * Builds the application's paths from environment variables, read anew on each call, and compares
 * paths component by component.
 */
#include "desktop/core/paths.h"

#include <cstdlib>

#include "desktop/app_identity.h"

namespace kv {

std::filesystem::path app_data_dir() {
  std::filesystem::path base;
  if (const char* home = std::getenv("HOME")) base = home;
  return base / "Library" / "Application Support" / std::string(kAppIdentifier);
}

std::filesystem::path user_home_dir() {
  if (const char* home = std::getenv("HOME")) return home;
  if (const char* profile = std::getenv("USERPROFILE")) return profile;
  return {};
}

std::filesystem::path default_clips_dir() { return user_home_dir() / "Movies" / "KESTRAVO"; }

std::filesystem::path settings_path() { return app_data_dir() / "settings.json"; }

bool path_within(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  // Walks both paths in step: /a/b holds /a/b/c because all its parts match, but not /a, which
  // runs out first. An empty outer path holds every path.
  auto i = inner.begin();
  for (const std::filesystem::path& part : outer) {
    if (part.empty()) continue;  // the element a trailing separator leaves
    if (i == inner.end() || *i != part) return false;
    ++i;
  }
  return true;
}

}  // namespace kv
