/*
 * Moves a finished file to the first free name of a series, letting the file system decide what is
 * free instead of looking beforehand. claim walks the candidates from 1 and tries each with a
 * rename that refuses an existing target, or with an exclusive create followed by a plain rename.
 * A taken name leads to the next candidate; another failure ends the search. Both public claim
 * functions share this loop and differ only in the kind of attempt it begins with.
 */
#include "engine/edit/claim_name.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "engine/base/os_error.h"
#include "engine/base/utf8.h"

namespace fs = std::filesystem;

namespace kv {

namespace {

// More candidates than any folder holds: a loop that gets here is a fault.
constexpr std::uint64_t kMaxCandidates = 1'000'000;

// The result of one attempt at one name.
enum class Attempt { Claimed, Taken, Unsupported, Failed };

Attempt rename_no_replace(const fs::path& file, const fs::path& target, int& error) {
  if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return Attempt::Claimed;
  error = errno;
  if (error == EEXIST) return Attempt::Taken;
  // Taken to mean that RENAME_NOREPLACE is not available here, which says nothing about the name,
  // so the caller can try it the other way.
  if (error == EINVAL || error == ENOSYS || error == ENOTSUP) return Attempt::Unsupported;
  return Attempt::Failed;
}

Attempt reserve_then_rename(const fs::path& file, const fs::path& target, int& error) {
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    error = errno;
    return error == EEXIST ? Attempt::Taken : Attempt::Failed;
  }
  ::close(fd);
  // The empty file is ours: renaming over it replaces nobody's work.
  if (::rename(file.c_str(), target.c_str()) == 0) return Attempt::Claimed;
  // Saved before unlink, which may change errno. The unlink is there to take the empty reservation
  // away again after a failed move.
  error = errno;
  ::unlink(target.c_str());
  return Attempt::Failed;
}

std::expected<fs::path, std::string> claim(const fs::path& file, const fs::path& folder, const NameSeries& names,
                                           bool reservation_only) {
  bool reserve = reservation_only;
  for (std::uint64_t n = 1; n <= kMaxCandidates; ++n) {
    const fs::path target = folder / names(n);
    int error = 0;
    Attempt attempt = reserve ? reserve_then_rename(file, target, error) : rename_no_replace(file, target, error);
    if (attempt == Attempt::Unsupported) {
      // Stays set for the later candidates, so the unsupported rename is not repeated. The same
      // name is tried again at once and no number is skipped.
      reserve = true;
      attempt = reserve_then_rename(file, target, error);
    }
    if (attempt == Attempt::Claimed) return target;
    if (attempt == Attempt::Failed) return std::unexpected(os_error_text(error));
  }
  return std::unexpected(os_error_text(EEXIST));
}

}  // namespace

NameSeries derived_clip_names(const fs::path& clip, std::string_view suffix) {
  std::string stem = "clip";
  if (clip.has_filename()) {
    std::string name = clip.stem().native();
    if (!name.empty() && is_valid_utf8(name)) stem = std::move(name);
  }
  // The function owns copies of both strings, so the series can outlive the path and the view it
  // was made from.
  return [stem, suffix = std::string(suffix)](std::uint64_t n) {
    if (n <= 1) return fmt::format("{}_{}.mp4", stem, suffix);
    return fmt::format("{}_{}{}.mp4", stem, suffix, n);
  };
}

std::expected<fs::path, std::string> claim_free_name(const fs::path& file, const fs::path& folder,
                                                     const NameSeries& names) {
  return claim(file, folder, names, false);
}

std::expected<fs::path, std::string> claim_free_name_by_reservation(const fs::path& file, const fs::path& folder,
                                                                    const NameSeries& names) {
  return claim(file, folder, names, true);
}

}  // namespace kv
