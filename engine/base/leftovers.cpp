/*
 * Finds and deletes entries whose names carry the process id of a dead maker. The caller's reader
 * decodes each name, then the process table and the entry's own metadata must confirm it.
 */
#include "engine/base/leftovers.h"

#include <cerrno>
#include <string>
#include <system_error>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv {

namespace {

bool is_of_kind(mode_t mode, LeftoverKind kind) {
  switch (kind) {
    case LeftoverKind::folder:
      return S_ISDIR(mode);
    case LeftoverKind::file:
      return S_ISREG(mode);
    case LeftoverKind::file_or_folder:
      return S_ISDIR(mode) || S_ISREG(mode);
  }
  return false;
}

}  // namespace

bool process_is_running(pid_t pid) {
  // kill() takes zero and negative ids for process groups, so they must not reach it.
  if (pid <= 0) return true;  // not a process id: never taken for a dead one
  // Signal 0 delivers nothing and only tests the id; EPERM still means that a process exists.
  return ::kill(pid, 0) == 0 || errno != ESRCH;
}

std::vector<std::filesystem::path> find_leftovers(const std::filesystem::path& folder, const LeftoverReader& read) {
  std::vector<std::filesystem::path> found;
  std::error_code ec;
  std::filesystem::directory_iterator entries(folder, ec);
  if (ec) return found;
  for (const auto& entry : entries) {
    const std::string name = entry.path().filename().string();
    const auto mark = read(name);
    if (!mark || mark->maker == ::getpid() || process_is_running(mark->maker)) continue;
    struct stat st {};
    // lstat describes a link itself, so one pointing at a folder fails the kind test below.
    if (::lstat(entry.path().c_str(), &st) != 0 || st.st_uid != ::geteuid()) continue;
    if (is_of_kind(st.st_mode, mark->kind)) found.push_back(entry.path());
  }
  return found;
}

std::size_t remove_leftovers(const std::filesystem::path& folder, const LeftoverReader& read) {
  std::size_t removed = 0;
  for (const auto& leftover : find_leftovers(folder, read)) {
    std::error_code ignored;
    // On an error remove_all returns the largest value of its type, so a count above zero alone
    // proves nothing.
    if (std::filesystem::remove_all(leftover, ignored) > 0 && !ignored) ++removed;
  }
  return removed;
}

}  // namespace kv
