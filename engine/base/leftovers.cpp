#include "engine/base/leftovers.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <string>
#include <system_error>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv {

bool process_is_running(pid_t pid) {
  if (pid <= 0) return true;  // not a process id: never taken for a dead one
  return ::kill(pid, 0) == 0 || errno != ESRCH;
}

std::optional<std::pair<pid_t, std::string_view>> leading_pid(std::string_view text) {
  if (text.empty() || text.front() < '1' || text.front() > '9') return std::nullopt;
  pid_t pid = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
  if (ec != std::errc() || pid <= 0) return std::nullopt;
  return std::pair{pid, text.substr(static_cast<std::size_t>(end - text.data()))};
}

bool is_random_six(std::string_view text) {
  // ASCII only, whatever locale the process runs under.
  return text.size() == 6 && std::ranges::all_of(text, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
         });
}

std::optional<pid_t> pid_then_random_six(std::string_view text) {
  const auto pid = leading_pid(text);
  if (!pid || !pid->second.starts_with('-') || !is_random_six(pid->second.substr(1))) return std::nullopt;
  return pid->first;
}

std::optional<pid_t> pid_between(std::string_view name, std::string_view prefix, std::string_view suffix) {
  if (!name.starts_with(prefix) || !name.ends_with(suffix) || name.size() < prefix.size() + suffix.size())
    return std::nullopt;
  return pid_then_random_six(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()));
}

std::optional<std::pair<pid_t, std::string_view>> pid_then_counter(std::string_view text) {
  const auto pid = leading_pid(text);
  if (!pid || !pid->second.starts_with('-')) return std::nullopt;
  const std::string_view counter = pid->second.substr(1);
  const std::size_t digits = std::min(counter.find_first_not_of("0123456789"), counter.size());
  if (digits == 0) return std::nullopt;
  return std::pair{pid->first, counter.substr(digits)};
}

LeftoverOwner first_owner(std::vector<LeftoverOwner> owners) {
  return [owners = std::move(owners)](std::string_view name) -> std::optional<pid_t> {
    for (const auto& owner : owners)
      if (auto pid = owner(name)) return pid;
    return std::nullopt;
  };
}

std::vector<std::filesystem::path> find_leftovers(const std::filesystem::path& folder, LeftoverKind kind,
                                                  const LeftoverOwner& owner_of) {
  std::vector<std::filesystem::path> found;
  std::error_code ec;
  std::filesystem::directory_iterator entries(folder, ec);
  if (ec) return found;
  for (const auto& entry : entries) {
    const std::string name = entry.path().filename().string();
    const auto owner = owner_of(name);
    if (!owner || *owner == ::getpid() || process_is_running(*owner)) continue;
    struct stat st {};
    if (::lstat(entry.path().c_str(), &st) != 0 || st.st_uid != ::geteuid()) continue;
    const bool right_kind = kind == LeftoverKind::folder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode);
    if (right_kind) found.push_back(entry.path());
  }
  return found;
}

std::size_t remove_leftovers(const std::filesystem::path& folder, LeftoverKind kind, const LeftoverOwner& owner_of) {
  std::size_t removed = 0;
  for (const auto& leftover : find_leftovers(folder, kind, owner_of)) {
    std::error_code ignored;
    if (std::filesystem::remove_all(leftover, ignored) > 0 && !ignored) ++removed;
  }
  return removed;
}

}  // namespace kv
