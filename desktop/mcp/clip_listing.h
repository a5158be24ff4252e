#pragma once
// What list_clips shows of a clips folder: its own MP4 files (no sub-folders,
// links not followed), newest first. Any thread; reads the folder only.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace kv {

struct ClipEntry {
  std::uint64_t modified_ms = 0;  // since the Unix epoch; 0 before it
  std::string name;               // last component, invalid UTF-8 replaced
  std::string path;               // the whole path, likewise
  double size_mb = 0.0;           // megabytes of 1,000,000 bytes, one decimal
  bool vertical = false;          // the name carries "_9x16"
};

// Whether a file name has the extension "mp4" exactly: lower case, after the
// last dot, which must not be the name's first character.
bool has_mp4_extension(const std::string& name);

// Bytes as megabytes rounded to one decimal, half away from zero.
double clip_size_mb(std::uint64_t bytes);

// Every entry of the folder itself with the extension "mp4", hidden ones
// (files still being written) left out, whose own
// metadata (a link's, not its target's) can be read, sorted by modification
// time, newest first, equal times in the folder's listing order. Unreadable
// entries are skipped; the error is the system's text for a folder that
// cannot be listed.
std::expected<std::vector<ClipEntry>, std::string> list_mp4_entries(const std::filesystem::path& folder);

}  // namespace kv
