#pragma once
// Which local files the page may load through the asset route.
//
// A file is admitted when its canonical path lies strictly below the canonical
// path of one of the scope's folders, compared component by component (so
// "KESTRAVO-old" is not inside "KESTRAVO", and ".." or a symbolic link that
// leads out of a folder ends outside it). Inside the application data folder
// only its "brand" folder is ever admitted, whatever else the scope holds:
// settings, secrets and the assistant configuration never reach the page.
//
// AssetScope is safe to use from any thread.
#include <array>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

// The folders the asset route serves from the start; each pattern names a
// folder followed by "/**" (every file at any depth below it).
inline constexpr std::array<std::string_view, 4> kBuiltinAssetPatterns = {
    "$VIDEO/KESTRAVO/**",
    "$HOME/Movies/KESTRAVO/**",
    "$HOME/Videos/KESTRAVO/**",
    "$APPDATA/brand/**",
};

// What the variables of the patterns stand for. An unknown variable, or one
// without a value, drops its pattern.
struct AssetScopeVars {
  std::optional<std::filesystem::path> video;     // the user's video folder
  std::optional<std::filesystem::path> home;      // HOME
  std::optional<std::filesystem::path> app_data;  // the application data folder
};

// The folders the patterns name, in pattern order. Patterns that are not a
// variable followed by a relative folder and "/**" are dropped.
std::vector<std::filesystem::path> expand_asset_patterns(std::span<const std::string_view> patterns,
                                                         const AssetScopeVars& vars);

enum class AssetRefusal {
  NotFound,   // no such regular file (or the request is not an absolute path)
  Forbidden,  // the file exists but lies outside the scope
};

class AssetScope {
 public:
  // `folders`: the admitted folders (absolute; they need not exist yet).
  // `app_data`: the application data folder, of which only "brand" is served.
  AssetScope(std::vector<std::filesystem::path> folders, std::filesystem::path app_data);

  // Admits a folder and everything below it. The folder must be absolute.
  std::expected<void, std::string> allow_folder(const std::filesystem::path& folder);

  // The canonical path of the regular file that `requested` names, when the
  // scope admits it.
  std::expected<std::filesystem::path, AssetRefusal> resolve(const std::filesystem::path& requested) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::filesystem::path> folders_;
  std::filesystem::path app_data_;
};

}  // namespace kv
