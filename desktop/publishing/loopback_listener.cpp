/*
 * Opens the local listener for browser redirects and makes the random tokens used around it. The
 * socket is bound to a free port, put into listening state and then asked for its port;
 * random_token fills a buffer from the system and encodes it with base64_url.
 */
#include "desktop/publishing/loopback_listener.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sodium.h>

#include "engine/base/os_error.h"

namespace kv {

std::expected<LoopbackListener, std::string> bind_loopback_listener() {
  // Owned from the start, so each early return below closes it; the error text is built from errno
  // before that close can change it.
  UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket) return std::unexpected(os_error_text(errno));
  const int on = 1;
  if (setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
    return std::unexpected(os_error_text(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = 0;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    return std::unexpected(os_error_text(errno));
  if (listen(socket.get(), 128) != 0) return std::unexpected(os_error_text(errno));
  // The bind asked for port 0, so the real port is known only by reading the address back.
  socklen_t length = sizeof address;
  if (getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return std::unexpected(os_error_text(errno));
  return LoopbackListener{std::move(socket), ntohs(address.sin_port)};
}

std::string base64_url(const unsigned char* data, std::size_t size) {
  const int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  // The computed length includes the terminating zero: 16 bytes need 23 places and leave 22
  // characters.
  std::string out(sodium_base64_encoded_len(size, variant), '\0');
  sodium_bin2base64(out.data(), out.size(), data, size, variant);
  out.resize(out.find('\0'));  // the encoder writes a terminating zero
  return out;
}

std::string random_token(std::size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  for (std::size_t done = 0; done < bytes;) {
    // getentropy refuses more than 256 bytes per call, so 300 are read as 256 and then 44.
    const std::size_t step = std::min<std::size_t>(256, bytes - done);
    if (getentropy(raw.data() + done, step) != 0) std::abort();
    done += step;
  }
  return base64_url(raw.data(), raw.size());
}

}  // namespace kv
