/*
 * Builds the names of temporary entries and reads them back. name_with puts the name together for
 * all three makers: make_temp_file and make_temp_folder have the system fill in the X's and create
 * the entry, while temp_path_for_tool only counts up a number. parse_temp_name takes a name apart
 * from the left, with the same role and tail checks that make_temp_file applies. The role it
 * returns points into the text it was given, so that text must outlive the result.
 */
#include "engine/base/temp_name.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "engine/base/os_error.h"

namespace kv {

namespace {

constexpr std::string_view kMarker = ".kestravo-";

// ASCII only, whatever locale the process runs under.
bool is_lower_letter(char c) { return c >= 'a' && c <= 'z'; }
constexpr std::string_view kUniqueCharacters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

bool is_role(std::string_view role) { return !role.empty() && std::ranges::all_of(role, is_lower_letter); }
// ".mp4" and an empty tail pass; "mp4" and a lone "." do not.
bool is_tail(std::string_view tail) { return tail.empty() || (tail.size() > 1 && tail.front() == '.'); }

std::string name_with(std::string_view role, std::string_view unique, std::string_view tail) {
  return fmt::format("{}{}-{}-{}{}", kMarker, role, ::getpid(), unique, tail);
}

}  // namespace

std::expected<TempFile, std::string> make_temp_file(const std::filesystem::path& folder, std::string_view role,
                                                    std::string_view tail) {
  // A role containing '-' would be cut short when parse_temp_name looks for the first '-', so it
  // is refused before anything is created.
  if (!is_role(role) || !is_tail(tail)) return std::unexpected(os_error_text(EINVAL));
  // Held in a string of its own because mkostemps overwrites the X's in place; the tail's length
  // tells it where they end.
  std::string path = (folder / name_with(role, "XXXXXX", tail)).native();
  // mkostemps: O_CREAT | O_EXCL, mode 0600, with a fresh name on a clash.
  UniqueFd fd(::mkostemps(path.data(), static_cast<int>(tail.size()), O_CLOEXEC));
  if (!fd) return std::unexpected(os_error_text(errno));
  return TempFile{std::filesystem::path(std::move(path)), std::move(fd)};
}

std::expected<std::filesystem::path, std::string> make_temp_folder(const std::filesystem::path& parent,
                                                                   std::string_view role) {
  if (!is_role(role)) return std::unexpected(os_error_text(EINVAL));
  std::string path = (parent / name_with(role, "XXXXXX", {})).native();
  if (::mkdtemp(path.data()) == nullptr) return std::unexpected(os_error_text(errno));
  return std::filesystem::path(std::move(path));
}

std::filesystem::path temp_path_for_tool(const std::filesystem::path& folder, std::string_view role,
                                         std::string_view tail) {
  static std::atomic<std::uint64_t> counter{0};
  return folder / name_with(role, fmt::format("{}", counter.fetch_add(1)), tail);
}

std::optional<TempName> parse_temp_name(std::string_view name) {
  if (!name.starts_with(kMarker)) return std::nullopt;
  name.remove_prefix(kMarker.size());
  const std::size_t role_end = name.find('-');
  if (role_end == std::string_view::npos || !is_role(name.substr(0, role_end))) return std::nullopt;
  const std::string_view role = name.substr(0, role_end);
  // After the marker, "save-4711-a1B2c3.mp4" gives role "save", maker 4711 and rest "a1B2c3.mp4",
  // of which six characters are the unique part and ".mp4" the tail.
  const auto maker = leading_pid(name.substr(role_end + 1));
  if (!maker || !maker->second.starts_with('-')) return std::nullopt;
  const std::string_view rest = maker->second.substr(1);
  // Without a tail the search gives npos; min turns that into the full length, so the substr below
  // yields an empty tail instead of throwing.
  const std::size_t unique = std::min(rest.find_first_not_of(kUniqueCharacters), rest.size());
  if (unique == 0 || !is_tail(rest.substr(unique))) return std::nullopt;
  return TempName{role, maker->first};
}

std::optional<std::pair<pid_t, std::string_view>> leading_pid(std::string_view text) {
  // from_chars would accept a minus sign and leading zeros, so the first character is checked
  // beforehand.
  if (text.empty() || text.front() < '1' || text.front() > '9') return std::nullopt;
  pid_t pid = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
  if (ec != std::errc() || pid <= 0) return std::nullopt;
  return std::pair{pid, text.substr(static_cast<std::size_t>(end - text.data()))};
}

}  // namespace kv
