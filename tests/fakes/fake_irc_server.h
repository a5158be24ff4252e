#pragma once
// A loopback stand-in for Twitch's IRC chat server. It listens on 127.0.0.1
// at a port the system picks and is driven step by step from the test thread:
// accept the reader's connection, read what it wrote, send lines (or half
// lines), close. No thread of its own.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kv::test {

class FakeIrcConnection {
 public:
  explicit FakeIrcConnection(int fd) : fd_(fd) {}
  FakeIrcConnection(FakeIrcConnection&& other) noexcept;
  FakeIrcConnection& operator=(FakeIrcConnection&&) = delete;
  ~FakeIrcConnection();

  // Reads until everything received holds `needle` or the time is up; gives
  // everything received on this connection so far.
  std::string read_until(std::string_view needle, std::chrono::milliseconds timeout = std::chrono::seconds(5));
  const std::string& received() const { return received_; }
  void send(std::string_view bytes);
  // True once the peer has closed its end (reads give end of stream).
  bool peer_closed(std::chrono::milliseconds timeout);
  void close();

 private:
  int fd_;
  std::string received_;
};

class FakeIrcServer {
 public:
  FakeIrcServer();
  ~FakeIrcServer();
  FakeIrcServer(const FakeIrcServer&) = delete;
  FakeIrcServer& operator=(const FakeIrcServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::optional<FakeIrcConnection> accept(std::chrono::milliseconds timeout = std::chrono::seconds(5));

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// A loopback port on which nothing listens (connections are refused).
std::uint16_t closed_loopback_port();

}  // namespace kv::test
