/*
 * Creates the folders a capture writes into: one temporary folder per session and a numbered one
 * per run inside it. Filesystem failures come back as error text.
 */
#include "engine/capture/session_dir.h"

#include <cerrno>
#include <system_error>

#include <sys/stat.h>

#include <fmt/format.h>

#include "engine/base/os_error.h"
#include "engine/base/temp_name.h"

namespace kv {

std::expected<std::filesystem::path, std::string> make_session_dir() {
  std::error_code ec;
  const std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
  if (ec) return std::unexpected(os_error_text(ec));
  std::filesystem::create_directories(temp, ec);
  if (ec) return std::unexpected(os_error_text(ec));
  return make_temp_folder(temp, "session");
}

std::expected<std::filesystem::path, std::string> make_run_dir(const std::filesystem::path& session_dir,
                                                               std::uint32_t run) {
  std::error_code ec;
  // Succeeds when the session folder already exists, as it does for later runs.
  std::filesystem::create_directories(session_dir, ec);
  if (ec) return std::unexpected(os_error_text(ec));
  std::filesystem::path dir = session_dir / fmt::format("run{}", run);
  // Plain mkdir fails on an existing path, where create_directories would accept the folder and
  // mix two runs.
  if (::mkdir(dir.c_str(), 0700) != 0) return std::unexpected(os_error_text(errno));
  return dir;
}

}  // namespace kv
