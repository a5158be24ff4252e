/*
 * Mounts a tmpfs in the constructor and takes it away in the destructor only if that mount worked.
 */
#include "support/small_disk.h"

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <fmt/format.h>

#include "engine/base/os_error.h"
#include "engine/base/unique_fd.h"

namespace kv::test {

SmallDisk::SmallDisk(const std::filesystem::path& folder, std::uint64_t bytes) : folder_(folder) {
  std::filesystem::create_directories(folder_);
  const std::string options = fmt::format("size={},mode=0700", bytes);
  if (::mount("tmpfs", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0)
    mounted_ = true;
  else
    why_not_ = "cannot mount a small tmpfs: " + os_error_text(errno);
}

SmallDisk::~SmallDisk() {
  // MNT_DETACH takes the mount out of the tree even while a file on it is open.
  if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
}

std::filesystem::path SmallDisk::fill() const {
  const auto filler = folder_ / "filler";
  UniqueFd fd(::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  const std::string zeros(4096, '\0');
  // A short write still counts as progress; the first one that fails ends the loop.
  while (fd && ::write(fd.get(), zeros.data(), zeros.size()) > 0) {
  }
  return filler;
}

}  // namespace kv::test
