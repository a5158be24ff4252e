/*
 * Gives tests folders and environment values that last for one scope, plus small file helpers.
 * Each guard notes the old value or makes its folder on construction and undoes that on
 * destruction. Guards over the same variable must therefore go in the reverse order of their
 * making, or an outdated value comes back.
 */
#include "support/temp_home.h"

#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace kv::test {

namespace {

fs::path make_temp_dir(const char* prefix) {
  std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
  // mkdtemp writes the chosen name over the six X in place, so it needs a writable buffer.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

std::optional<std::string> get_env(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  return v ? std::optional<std::string>(v) : std::nullopt;
}

void put_env(const std::string& name, const std::optional<std::string>& value) {
  if (value)
    setenv(name.c_str(), value->c_str(), 1);
  else
    unsetenv(name.c_str());
}

}  // namespace

TempHome::TempHome() : root_(make_temp_dir("kv-home-")) {
  const std::pair<const char*, fs::path> vars[] = {
      {"HOME", root_},
      {"XDG_DATA_HOME", root_ / ".local/share"},
      {"XDG_CONFIG_HOME", root_ / ".config"},
      {"XDG_CACHE_HOME", root_ / ".cache"},
  };
  for (const auto& [name, value] : vars) {
    // An unset variable is saved as nullopt, so the destructor unsets it again rather than leaving
    // it empty.
    saved_[name] = get_env(name);
    put_env(name, value.string());
  }
}

TempHome::~TempHome() {
  for (const auto& [name, value] : saved_) put_env(name, value);
  std::error_code ec;
  // A failed removal lands in ec, since an exception leaving a destructor would end the program.
  fs::remove_all(root_, ec);
}

fs::path TempHome::data_dir() const { return root_ / "Library" / "Application Support" / "com.kestravo.desktop"; }

fs::path TempHome::clips_dir() const { return root_ / "Movies" / "KESTRAVO"; }

TempDir::TempDir() : path_(make_temp_dir("kv-test-")) {}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

// old_ is read through name_, which is declared first and so already filled; the parameter has
// been moved from by then.
ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value)
    : name_(std::move(name)), old_(get_env(name_)) {
  put_env(name_, value);
}

ScopedEnv::~ScopedEnv() { put_env(name_, old_); }

// A file that cannot be opened gives an empty string, not an error.
std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& file, std::string_view bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool returns_despite_fifo(const fs::path& fifo, const std::function<void()>& read, std::chrono::milliseconds limit) {
  fs::create_directories(fifo.parent_path());
  if (::mkfifo(fifo.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed: " + fifo.string());
  // The future's destructor waits for the thread, so a reader left blocked would hang the return.
  auto reading = std::async(std::launch::async, read);
  if (reading.wait_for(limit) == std::future_status::ready) return true;
  // A writer that comes and goes gives the blocked reader its end of file.
  for (int i = 0; i < 100 && reading.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready; ++i) {
    // With O_NONBLOCK this open fails at once when no reader has the FIFO open, instead of
    // blocking.
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  }
  return false;
}

}  // namespace kv::test
