#pragma once
// What a process that was killed leaves behind: its temporary files and
// folders (temp_name.h), named with the process id of their maker, so that
// the next start can tell an abandoned one from one a running process still
// uses. Any thread.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace kv {

// True unless the system says no process has this id (a process of another
// user counts as running).
bool process_is_running(pid_t pid);

enum class LeftoverKind { folder, file, file_or_folder };

// What a name says of an entry: the process id of its maker and the kind of
// entry that name is given to.
struct LeftoverMark {
  pid_t maker = 0;
  LeftoverKind kind = LeftoverKind::file_or_folder;
};
using LeftoverReader = std::function<std::optional<LeftoverMark>(std::string_view name)>;

// Every entry of `folder` that is a leftover: `read` finds its mark in its
// name, its maker is not running (and is not this process), the entry is
// this user's own and of the marked kind (a link, a pipe or a device is
// never one). An unreadable folder has none.
std::vector<std::filesystem::path> find_leftovers(const std::filesystem::path& folder, const LeftoverReader& read);

// Removes those entries, folders with everything in them. Failures are
// ignored. Gives the number of entries removed.
std::size_t remove_leftovers(const std::filesystem::path& folder, const LeftoverReader& read);

}  // namespace kv
