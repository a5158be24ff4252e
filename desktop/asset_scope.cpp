/*
 * Turns folder patterns into absolute paths and decides for each request whether a file may be
 * served. expand_asset_patterns yields a list fit for the AssetScope constructor, and allow_folder
 * extends the list later. resolve applies three tests in order: an existing regular file, a place
 * below an admitted folder, and the extra rule for application data.
 */
#include "desktop/asset_scope.h"

#include <system_error>

#include "desktop/core/paths.h"

namespace kv {

namespace fs = std::filesystem;

std::vector<fs::path> expand_asset_patterns(std::span<const std::string_view> patterns, const AssetScopeVars& vars) {
  constexpr std::string_view kAnyDepth = "/**";
  std::vector<fs::path> folders;
  for (std::string_view pattern : patterns) {
    if (!pattern.starts_with('$') || !pattern.ends_with(kAnyDepth)) continue;
    std::string_view body = pattern.substr(1, pattern.size() - 1 - kAnyDepth.size());
    std::string_view name = body.substr(0, body.find('/'));
    std::string_view rest = body.substr(name.size());
    const std::optional<fs::path>* base = nullptr;
    if (name == "VIDEO")
      base = &vars.video;
    else if (name == "HOME")
      base = &vars.home;
    else if (name == "APPDATA")
      base = &vars.app_data;
    if (!base || !*base || !(*base)->is_absolute()) continue;
    fs::path folder = **base;
    while (rest.starts_with('/')) rest.remove_prefix(1);
    // Leading slashes must be gone here: appending an absolute path with /= would replace the base
    // folder instead of extending it.
    if (!rest.empty()) folder /= fs::path(rest);
    folders.push_back(folder.lexically_normal());
  }
  return folders;
}

AssetScope::AssetScope(std::vector<fs::path> folders, fs::path app_data)
    : folders_(std::move(folders)), app_data_(std::move(app_data)) {}

std::expected<void, std::string> AssetScope::allow_folder(const fs::path& folder) {
  if (!folder.is_absolute()) return std::unexpected("the folder is not an absolute path");
  std::lock_guard lock(mutex_);
  folders_.push_back(folder.lexically_normal());
  return {};
}

std::expected<fs::path, AssetRefusal> AssetScope::resolve(const fs::path& requested) const {
  if (!requested.is_absolute()) return std::unexpected(AssetRefusal::NotFound);
  std::error_code ec;
  fs::path file = fs::canonical(requested, ec);
  if (ec || !fs::is_regular_file(file, ec)) return std::unexpected(AssetRefusal::NotFound);

  std::vector<fs::path> folders;
  {
    // The list is copied so that the slow file system calls below run without the lock.
    std::lock_guard lock(mutex_);
    folders = folders_;
  }
  // Folders are canonicalised on every request: they may be created, or turn
  // out to be links, after they were admitted.
  bool admitted = false;
  for (const fs::path& folder : folders) {
    fs::path real = fs::canonical(folder, ec);
    // A folder that cannot be resolved is skipped for this request only; the next request tries it
    // again.
    if (ec) continue;
    if (file != real && path_within(file, real)) {
      admitted = true;
      break;
    }
  }
  if (!admitted) return std::unexpected(AssetRefusal::Forbidden);

  // Read without the lock, because app_data_ does not change after construction.
  fs::path data = fs::canonical(app_data_, ec);
  if (!ec && path_within(file, data)) {
    fs::path brand = fs::canonical(app_data_ / "brand", ec);
    if (ec || file == brand || !path_within(file, brand)) return std::unexpected(AssetRefusal::Forbidden);
  }
  return file;
}

}  // namespace kv
