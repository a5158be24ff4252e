#include "desktop/mcp/instance_marker.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>

#include <sodium.h>

namespace kv {

namespace {

// "\0kestravo-" and a hash of the absolute data folder: fixed length, so any
// folder fits the address.
sockaddr_un marker_address(const std::filesystem::path& data_dir, socklen_t& length) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(data_dir, ec);
  if (ec) absolute = data_dir;
  const std::string& text = absolute.native();
  unsigned char hash[16];
  crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(text.data()), text.size(), nullptr, 0);
  char hex[sizeof hash * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, hash, sizeof hash);
  const std::string name = std::string(1, '\0') + "kestravo-" + hex;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, name.data(), name.size());
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
  return address;
}

// Binds the name: a valid descriptor, or invalid with errno set.
UniqueFd bind_marker(const std::filesystem::path& data_dir) {
  socklen_t length = 0;
  const sockaddr_un address = marker_address(data_dir, length);
  UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket) return socket;
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    const int error = errno;
    socket.reset();
    errno = error;
  }
  return socket;
}

}  // namespace

UniqueFd hold_instance_marker(const std::filesystem::path& data_dir) {
  if (sodium_init() < 0) return UniqueFd();
  // A bridge that is looking holds the name for an instant: try a few times.
  for (int attempt = 0; attempt < 20; ++attempt) {
    UniqueFd marker = bind_marker(data_dir);
    if (marker || errno != EADDRINUSE) return marker;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return UniqueFd();
}

bool instance_running(const std::filesystem::path& data_dir) {
  if (sodium_init() < 0) return false;
  UniqueFd probe = bind_marker(data_dir);
  return !probe && errno == EADDRINUSE;
}

}  // namespace kv
