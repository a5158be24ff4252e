#include "desktop/mcp/clip_listing.h"

#include <algorithm>
#include <cmath>

#include <sys/stat.h>

#include "desktop/core/json_writer.h"
#include "engine/base/os_error.h"

namespace kv {

bool has_mp4_extension(const std::string& name) {
  const auto dot = name.rfind('.');
  return dot != std::string::npos && dot > 0 && name.compare(dot + 1, std::string::npos, "mp4") == 0;
}

namespace {

// Cuts and renders are written under a hidden name and renamed when whole, so
// a hidden file is never a finished clip.
bool is_hidden(const std::string& name) { return !name.empty() && name.front() == '.'; }

}  // namespace

double clip_size_mb(std::uint64_t bytes) {
  // Tenths of a megabyte are 100,000 bytes: one division instead of two
  // scalings keeps 50,000 bytes exactly on the half.
  return std::round(static_cast<double>(bytes) / 100000.0) / 10.0;
}

std::expected<std::vector<ClipEntry>, std::string> list_mp4_entries(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return std::unexpected(os_error_text(ec));
  struct Found {
    std::int64_t sec;
    long nsec;
    ClipEntry entry;
  };
  std::vector<Found> found;
  // An entry that cannot be read ends the walk quietly, as a skipped one would.
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::filesystem::path& path = it->path();
    const std::string name = path.filename().string();
    if (is_hidden(name) || !has_mp4_extension(name)) continue;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;
    const std::int64_t ms = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    ClipEntry entry;
    entry.modified_ms = ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
    entry.name = lossy_utf8(name);
    entry.path = path_text(path);
    entry.size_mb = clip_size_mb(static_cast<std::uint64_t>(st.st_size));
    entry.vertical = entry.name.find("_9x16") != std::string::npos;
    found.push_back({st.st_mtim.tv_sec, st.st_mtim.tv_nsec, std::move(entry)});
  }
  std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    return a.sec != b.sec ? a.sec > b.sec : a.nsec > b.nsec;
  });
  std::vector<ClipEntry> entries;
  entries.reserve(found.size());
  for (auto& f : found) entries.push_back(std::move(f.entry));
  return entries;
}

}  // namespace kv
