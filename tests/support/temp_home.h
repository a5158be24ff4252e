#pragma once
// A fresh, empty HOME (and XDG folders) for one test, removed afterwards.
// The previous values come back when the object goes away.
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace kv::test {

class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& path() const { return root_; }
  std::filesystem::path data_dir() const;   // HOME/Library/Application Support/com.kestravo.desktop
  std::filesystem::path clips_dir() const;  // HOME/Movies/KESTRAVO

 private:
  std::filesystem::path root_;
  std::map<std::string, std::optional<std::string>> saved_;
};

// A fresh empty folder under the temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Sets (or, with nullopt, unsets) an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

std::string read_file(const std::filesystem::path& file);
void write_file(const std::filesystem::path& file, std::string_view bytes);

// Makes a FIFO at `fifo` and runs `read` (which reads that path) on a thread
// of its own; true when it returns within the limit. A reader that blocks on
// the FIFO is let go by opening its other end, so the test fails instead of
// hanging.
bool returns_despite_fifo(const std::filesystem::path& fifo, const std::function<void()>& read,
                          std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace kv::test
