#pragma once
// Whether the application already runs for a data folder: a running
// application holds a socket name in the abstract namespace derived from its
// data folder, which the system frees when the process ends, however it ends.
// Nothing is written to disk. The standard-input bridge asks before it starts
// the application, so that it never starts a second copy. Any thread.
#include <filesystem>

#include "engine/base/unique_fd.h"

namespace kv {

// Takes the mark for this data folder; keep the descriptor for as long as the
// application runs. Invalid when another process holds it (or the system
// refused): the application runs all the same.
UniqueFd hold_instance_marker(const std::filesystem::path& data_dir);

// True while some process holds the mark for this data folder.
bool instance_running(const std::filesystem::path& data_dir);

}  // namespace kv
