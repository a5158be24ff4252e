/*
 * Gives tests a bare TCP client. A connection is opened, the request is written in full or until
 * it fails, and the reply is collected until the peer closes; exchange runs these steps in that
 * order. Failures come back as values, not exceptions.
 */
#include "support/raw_socket.h"

#include <cerrno>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

namespace kv::test {

UniqueFd connect_loopback(std::uint16_t port) {
  UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) socket.reset();
  return socket;
}

bool send_bytes(int socket, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // send may take only part of the bytes; the rest goes round again.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::optional<std::string> read_until_close(int socket, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  std::string out;
  char chunk[65536];
  for (;;) {
    // Worked out anew each round, so a peer that trickles bytes cannot stretch the limit.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{socket, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t n = ::recv(socket, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return out;
    out.append(chunk, static_cast<std::size_t>(n));
  }
}

std::string exchange(std::uint16_t port, std::string_view bytes, bool end_output) {
  UniqueFd socket = connect_loopback(port);
  if (!socket) return "(refused)";
  // A failed send does not end the exchange: the server may have answered and closed before taking
  // all the bytes.
  send_bytes(socket.get(), bytes);
  if (end_output) ::shutdown(socket.get(), SHUT_WR);
  return read_until_close(socket.get()).value_or("(still open)");
}

}  // namespace kv::test
