#pragma once
// How much room a file system has left, for the writers that must tell a full
// disk from another failure: a tool that fails on a full disk only says that
// it failed. Any thread.
#include <cstdint>
#include <filesystem>

namespace kv {

// True when the file system holding `folder` has fewer than `needed` bytes
// left for this user. A folder whose file system cannot be asked is not
// taken for full.
bool disk_full_for(const std::filesystem::path& folder, std::uint64_t needed);

}  // namespace kv
