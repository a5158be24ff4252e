/*
 * Runs a tiny HTTP server on its own thread that answers an upload's opening and then drops the
 * connection that carries the file. The constructor binds the socket, works out url_ and only then
 * starts the thread, because serve reads url_ for its Location header. The destructor wakes that
 * thread and joins it before the members go away.
 */
#include "fakes/cutting_service.h"

#include <algorithm>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <fmt/format.h>

namespace kv::test {

CuttingService::CuttingService(bool whole) : whole_(whole), listener_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  listen(listener_.get(), 8);
  // The zeroed address asked for port 0, so the port the system chose has to be read back.
  socklen_t length = sizeof address;
  getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length);
  url_ = fmt::format("http://127.0.0.1:{}", ntohs(address.sin_port));
  thread_ = std::thread([this] {
    for (int i = 0; i < 2; ++i) {
      UniqueFd connection(accept(listener_.get(), nullptr, nullptr));
      if (!connection) return;
      serve(connection.get());
    }
  });
}

CuttingService::~CuttingService() {
  // Makes an accept that is still waiting return with an error, which ends the thread's loop;
  // without it the join could wait for ever.
  shutdown(listener_.get(), SHUT_RDWR);
  thread_.join();
}

void CuttingService::serve(int connection) {
  std::string head;
  char c;
  while (head.find("\r\n\r\n") == std::string::npos && recv(connection, &c, 1, 0) == 1) head += c;
  const auto read_body = [&] {
    const auto at = head.find("\r\nContent-Length: ");
    // The match is 18 characters long, "\r\n" included, so at + 18 is the first digit. Without the
    // header the body counts as empty.
    std::size_t left = at == std::string::npos ? 0 : std::stoul(head.substr(at + 18));
    char buffer[65536];
    while (left > 0) {
      const ssize_t got = recv(connection, buffer, std::min(left, sizeof buffer), 0);
      if (got <= 0) break;
      left -= static_cast<std::size_t>(got);
    }
  };
  if (head.starts_with("POST")) {
    // The metadata body, then the opening's answer.
    read_body();
    write_all(connection, "HTTP/1.1 200 OK\r\nLocation: " + url_ +
                              "/upload/session\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  } else if (whole_) {
    read_body();  // all of the file, then the cut
  } else {
    char buffer[65536];
    // Waits for 64 KiB or the end of the stream, then returns without an answer.
    recv(connection, buffer, sizeof buffer, MSG_WAITALL);  // some of the file, then the cut
  }
}

}  // namespace kv::test
