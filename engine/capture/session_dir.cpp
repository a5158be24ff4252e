#include "engine/capture/session_dir.h"

#include <atomic>
#include <cerrno>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "engine/base/leftovers.h"
#include "engine/base/os_error.h"

namespace kv {
namespace {

std::atomic<std::uint64_t> session_counter{0};

std::expected<std::filesystem::path, std::string> make_private_dir(const std::filesystem::path& parent,
                                                                   const std::string& name) {
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  if (ec) return std::unexpected(os_error_text(ec));
  std::filesystem::path dir = parent / name;
  if (::mkdir(dir.c_str(), 0700) != 0) return std::unexpected(os_error_text(errno));
  return dir;
}

}  // namespace

std::expected<std::filesystem::path, std::string> make_session_dir() {
  std::uint64_t n = session_counter.fetch_add(1);
  std::error_code ec;
  std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
  if (ec) return std::unexpected(os_error_text(ec));
  return make_private_dir(temp, fmt::format("kestravo-{}-{}", ::getpid(), n));
}

std::optional<pid_t> session_dir_owner(std::string_view name) {
  constexpr std::string_view prefix = "kestravo-";
  if (!name.starts_with(prefix)) return std::nullopt;
  const auto owner = pid_then_counter(name.substr(prefix.size()));
  if (!owner || !owner->second.empty()) return std::nullopt;
  return owner->first;
}

std::expected<std::filesystem::path, std::string> make_run_dir(const std::filesystem::path& session_dir,
                                                               std::uint32_t run) {
  return make_private_dir(session_dir, fmt::format("run{}", run));
}

}  // namespace kv
