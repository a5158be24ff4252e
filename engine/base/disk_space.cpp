/*
 * Multiplies the blocks open to unprivileged users by the fragment size, in 64 bits, and compares
 * that with the need.
 */
#include "engine/base/disk_space.h"

#include <sys/statvfs.h>

namespace kv {

bool disk_full_for(const std::filesystem::path& folder, std::uint64_t needed) {
  struct statvfs info {};
  if (::statvfs(folder.c_str(), &info) != 0) return false;
  const std::uint64_t left = static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
  return left < needed;
}

}  // namespace kv
