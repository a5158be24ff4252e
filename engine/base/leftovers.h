#pragma once
// What a process that was killed leaves behind: session folders, temporary
// files of atomic writes, half-done update folders. Each of them carries the
// process id of its maker in its name, so that the next start can tell an
// abandoned one from one a running process still uses. Any thread.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace kv {

// True unless the system says no process has this id (a process of another
// user counts as running).
bool process_is_running(pid_t pid);

// The decimal process id at the start of `text` (no sign, no leading zero,
// within pid_t) and what follows it.
std::optional<std::pair<pid_t, std::string_view>> leading_pid(std::string_view text);

// True for six letters and digits, what mkstemp and mkdtemp put in place of
// "XXXXXX".
bool is_random_six(std::string_view text);

// The process id of a text "{pid}-XXXXXX", the six letters and digits that
// mkstemp and mkdtemp fill in; nothing for any other text.
std::optional<pid_t> pid_then_random_six(std::string_view text);

// The process id of a name "{prefix}{pid}-XXXXXX{suffix}": a mkstemp or
// mkdtemp name whose maker put its id after the prefix. Nothing for any other
// name.
std::optional<pid_t> pid_between(std::string_view name, std::string_view prefix, std::string_view suffix = {});

// The process id of a text "{pid}-{n}" (n: decimal digits, as a counter of
// the process numbers its entries) and what follows it.
std::optional<std::pair<pid_t, std::string_view>> pid_then_counter(std::string_view text);

enum class LeftoverKind { folder, file };

// The process id of an entry's maker, read from its name; nothing for a name
// of any other form.
using LeftoverOwner = std::function<std::optional<pid_t>(std::string_view name)>;

// The process id the first of `owners` reads from a name, for a folder that
// holds leftovers of several writers.
LeftoverOwner first_owner(std::vector<LeftoverOwner> owners);

// Every entry of `folder` that is a leftover: `owner_of` gives its maker's
// process id from its name, that process is not running (and is not this
// one), the entry is this user's own and of the given kind (a link is never
// one). An unreadable folder has none.
std::vector<std::filesystem::path> find_leftovers(const std::filesystem::path& folder, LeftoverKind kind,
                                                  const LeftoverOwner& owner_of);

// Removes those entries, folders with everything in them. Failures are
// ignored. Gives the number of entries removed.
std::size_t remove_leftovers(const std::filesystem::path& folder, LeftoverKind kind, const LeftoverOwner& owner_of);

}  // namespace kv
