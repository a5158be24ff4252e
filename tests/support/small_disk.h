#pragma once
// A file system of a few bytes for the tests of a full disk: a tmpfs of the
// given size mounted on a folder of the test's own, unmounted when the guard
// goes. Mounting needs root; where it is refused the guard holds nothing and
// the test skips (or fails where the set-up's tools are required, as in CI,
// which runs as root).
#include <cstdint>
#include <filesystem>
#include <string>

namespace kv::test {

class SmallDisk {
 public:
  SmallDisk(const std::filesystem::path& folder, std::uint64_t bytes);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why_not() const { return why_not_; }  // the mount's error when not mounted
  const std::filesystem::path& path() const { return folder_; }

  // Writes a file of zeros until the disk refuses more; gives its path.
  std::filesystem::path fill() const;

 private:
  std::filesystem::path folder_;
  bool mounted_ = false;
  std::string why_not_;
};

}  // namespace kv::test
