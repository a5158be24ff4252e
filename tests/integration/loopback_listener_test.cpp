// The loopback listener and the random tokens of sign-ins, connectors and
// the asset route.
#include "engine/loopback_http/loopback_listener.h"

#include <set>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "engine/loopback_http/random_token.h"
#include "tests/support/raw_socket.h"

namespace kv {
namespace {

TEST(RandomToken, IsUrlSafeBase64WithoutPaddingOfTheAskedSize) {
  struct Case {
    std::size_t bytes;
    std::size_t chars;
  };
  // 300 bytes take two draws from the random source (at most 256 each).
  for (auto [bytes, chars] : {Case{16, 22}, Case{48, 64}, Case{300, 400}, Case{0, 0}}) {
    SCOPED_TRACE(bytes);
    const std::string token = random_token(bytes);
    EXPECT_EQ(token.size(), chars);
    EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
  }
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) seen.insert(random_token(16));
  EXPECT_EQ(seen.size(), 50u);
  // The last of 300 bytes are random too, not left zero by a short draw.
  EXPECT_NE(random_token(300).substr(360), std::string(40, 'A'));
}

TEST(BindLoopbackListener, ListensOnLoopbackAtAPortOfItsOwnUntilDropped) {
  auto first = bind_loopback_listener();
  auto second = bind_loopback_listener();
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  EXPECT_NE(first->port, 0);
  EXPECT_NE(first->port, second->port);

  auto connect_to = [](std::uint16_t port) { return static_cast<bool>(test::connect_loopback(port)); };
  EXPECT_TRUE(connect_to(first->port));
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  ASSERT_EQ(getsockname(first->socket.get(), reinterpret_cast<sockaddr*>(&bound), &length), 0);
  EXPECT_EQ(ntohl(bound.sin_addr.s_addr), INADDR_LOOPBACK);

  const std::uint16_t port = first->port;
  first->socket.reset();
  EXPECT_FALSE(connect_to(port));
}

}  // namespace
}  // namespace kv
