/*
 * Goes through the socket calls in the order they need: create, set the option, bind, listen, then
 * ask for the port. A failing step returns at once with the text of errno, and the local owner
 * then closes the socket.
 */
#include "engine/loopback_http/loopback_listener.h"

#include <cerrno>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "engine/base/os_error.h"

namespace kv {

std::expected<LoopbackListener, std::string> bind_loopback_listener() {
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
  // The bind asked for port 0, so the address is read back: only now does it hold the chosen port.
  socklen_t length = sizeof address;
  if (getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return std::unexpected(os_error_text(errno));
  return LoopbackListener{std::move(socket), ntohs(address.sin_port)};
}

}  // namespace kv
