/*
 * Starts the MCP connector inside the test process and talks to it over raw loopback sockets,
 * comparing whole replies byte for byte. The base fixture starts it, then reads its port and
 * token, which the request builders put into each head. Two derived fixtures pass other limits to
 * the constructor, one with a short request deadline and one with a very long one. The tests cover
 * malformed and unauthorised requests, the on/off switch and its mcp.json file, memory use,
 * clients that vanish and floods of idle connections.
 */
#include <csignal>
#include <fstream>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "desktop/core/paths.h"
#include "desktop/mcp/connector.h"
#include "support/command_harness.h"
#include "support/fake_app_handle.h"
#include "support/raw_socket.h"
#include "support/temp_home.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace kv {
namespace {

// Replies are compared as bytes, so key order and the absence of blanks matter here.
const std::string kPingReply = R"({"id":1,"jsonrpc":"2.0","result":{}})";
const std::string kPing = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";

// The length counts bytes, not characters: the á in the Spanish message below adds two.
std::string answer(std::string_view status, std::string_view body) {
  return fmt::format(
      "HTTP/1.1 {}\r\nContent-Type: application/json\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}", status,
      body.size(), body);
}

// Lines of /proc/self/status, as a number ("VmRSS" in kB, "Threads").
long status_number(const std::string& name) {
  // The colon is part of the match, so a longer name with the same start does not count. stol
  // skips the blanks before the number and stops at the unit; a missing line gives -1.
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(name + ":", 0) == 0) return std::stol(line.substr(name.size() + 1));
  return -1;
}

class McpConnector : public ::testing::Test {
 protected:
  // The limits are fixed when the connector is built, so a fixture that needs others has to hand
  // them over here, before SetUp starts it.
  explicit McpConnector(HttpServerLimits limits = connector_limits()) : connector_(limits) {}

  void SetUp() override {
    auto started = connector_.start(*state_, app_, true);
    ASSERT_TRUE(started) << started.error();
    port_ = connector_.port();
    token_ = connector_.token();
  }

  // A request with the right host and token unless replaced; `head` lines
  // come after those, each ending in CRLF.
  std::string request(std::string_view body, std::string head = "", std::string start = "POST /mcp HTTP/1.1") {
    // The extra lines go before the generated Content-Length, so a length passed in head is the
    // first of two.
    return fmt::format("{}\r\nHost: 127.0.0.1:{}\r\nAuthorization: Bearer {}\r\n{}Content-Length: {}\r\n\r\n{}", start,
                       port_, token_, head, body.size(), body);
  }
  // Adds no Host and no Authorization, so a case can leave either out or get it wrong.
  std::string bare(std::string_view headers, std::string_view body = "") {
    return fmt::format("POST /mcp HTTP/1.1\r\n{}Content-Length: {}\r\n\r\n{}", headers, body.size(), body);
  }

  test::TempHome home_;
  std::unique_ptr<AppState> state_ = test::make_test_state();
  test::FakeAppHandle app_;
  // Declared after the home, state and app, and so destroyed before them: the running connector
  // does not outlive what it was started with.
  Connector connector_;
  std::uint16_t port_ = 0;
  std::string token_;
};

TEST_F(McpConnector, AnswersHostileRequestsWithTheseBytesOrClosesWithoutAnswer) {
  const std::string host = fmt::format("Host: 127.0.0.1:{}\r\n", port_);
  const std::string bearer = fmt::format("Authorization: Bearer {}\r\n", token_);
  const std::string forbidden = answer("403 Forbidden", "{}");
  const std::string unauthorized = answer("401 Unauthorized", "{}");
  const std::string parse_error =
      answer("400 Bad Request", R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})");
  std::string exact_body = R"({"id":1,"method":"ping","pad":")";
  // Fills the body to exactly 1 MiB: 31 bytes of opening, 1048543 times x and the 2 closing bytes.
  // One more blank in the next case takes it over the cap.
  exact_body += std::string(1048576 - exact_body.size() - 2, 'x') + "\"}";
  std::string headers_64, headers_65;
  for (int i = 0; i < 61; ++i)
    headers_64 += fmt::format("X-Filler-{}: {}\r\n", i, i);  // + Host, Authorization, Content-Length
  headers_65 = headers_64 + "X-One-More: 1\r\n";
  // 200000 bytes are well under the body cap, so it is the depth that gets refused. A parser that
  // recursed once per bracket without a limit could run out of stack here.
  const std::string brackets = std::string(100000, '[') + std::string(100000, ']');

  struct Case {
    const char* name;
    std::string bytes;
    std::string reply;  // "" = closed without an answer
    // Set where the request promises more bytes than it sends, or has a length that cannot be
    // settled. The server might otherwise wait for the rest.
    bool end_output = false;
  };
  const Case cases[] = {
      {"valid", request(kPing), answer("200 OK", kPingReply)},
      {"token missing", bare(host, kPing), unauthorized},
      {"token wrong", bare(host + "Authorization: Bearer " + std::string(token_.size(), 'A') + "\r\n", kPing),
       unauthorized},
      {"token short", bare(host + "Authorization: Bearer " + token_.substr(1) + "\r\n", kPing), unauthorized},
      {"token longer", bare(host + "Authorization: Bearer " + token_ + "A\r\n", kPing), unauthorized},
      {"small bearer", bare(host + "Authorization: bearer " + token_ + "\r\n", kPing), unauthorized},
      {"two blanks", bare(host + "Authorization: Bearer  " + token_ + "\r\n", kPing), unauthorized},
      {"origin", request(kPing, "Origin: http://127.0.0.1\r\n"), forbidden},
      {"origin null", request(kPing, "Origin: null\r\n"), forbidden},
      {"host LOCALHOST", bare(fmt::format("Host: LOCALHOST:{}\r\n", port_) + bearer, kPing), forbidden},
      {"host [::1]", bare(fmt::format("Host: [::1]:{}\r\n", port_) + bearer, kPing), forbidden},
      {"host wrong port", bare(fmt::format("Host: 127.0.0.1:{}\r\n", port_ + 1) + bearer, kPing), forbidden},
      {"host none", bare(bearer, kPing), forbidden},
      {"host localhost", bare(fmt::format("Host: localhost:{}\r\n", port_) + bearer, kPing),
       answer("200 OK", kPingReply)},
      {"GET", request("", "", "GET /mcp HTTP/1.1"), answer("405 Method Not Allowed", "{}")},
      {"slash", request(kPing, "", "POST /mcp/ HTTP/1.1"), answer("404 Not Found", "{}")},
      {"query", request(kPing, "", "POST /mcp?x HTTP/1.1"), answer("404 Not Found", "{}")},
      {"body at the cap", request(exact_body), answer("200 OK", kPingReply)},
      {"body over the cap", request(exact_body + " "), ""},
      {"64 headers", request(kPing, headers_64), answer("200 OK", kPingReply)},
      {"65 headers", request(kPing, headers_65), ""},
      {"9 KiB header line", request(kPing, "X-Long: " + std::string(9 * 1024, 'a') + "\r\n"), ""},
      {"request line not UTF-8", request(kPing, "", "POST /mcp\xff HTTP/1.1"), ""},
      {"body cut short", request(kPing).substr(0, request(kPing).size() - 3), "", true},
      {"nested brackets", request(brackets), parse_error},
      {"not JSON", request("{"), parse_error},
      // A head that cannot be read for sure is never guessed at.
      {"unreadable length", fmt::format("POST /mcp HTTP/1.1\r\n{}{}Content-Length: 1x\r\n\r\n", host, bearer), "",
       true},
      {"two lengths", request(kPing, fmt::format("Content-Length: {}\r\n", kPing.size() + 1)), "", true},
      {"header line without a colon", request(kPing, "X-Filler\r\n"), ""},
      {"folded header line", request(kPing, "X-Filler: a\r\n b\r\n"), ""},
      {"header value not UTF-8", request(kPing, "X-Filler: \xff\r\n"), ""},
      {"plus length",
       fmt::format("POST /mcp HTTP/1.1\r\n{}{}Content-Length: +{}\r\n\r\n{}", host, bearer, kPing.size(), kPing),
       answer("200 OK", kPingReply)},
      {"notification", request(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"),
       answer("202 Accepted", "")},
      {"batch", request(R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])"), answer("202 Accepted", "")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(test::exchange(port_, c.bytes, c.end_output), c.reply);
  }
}

TEST_F(McpConnector, SwitchedOffAnswersEveryRequestInSpanishEvenWithoutToken) {
  // Calling start on a running connector only switches it. The port is the one from SetUp, and the
  // socket keeps listening so that it can say it is off.
  ASSERT_TRUE(connector_.start(*state_, app_, false));
  const std::string off = answer("403 Forbidden", R"({"error":"El conector está apagado en KESTRAVO"})");
  EXPECT_EQ(test::exchange(port_, request(kPing)), off);
  // No Host, no token and a wrong path: the off answer comes before all of those checks.
  EXPECT_EQ(test::exchange(port_, "GET /elsewhere HTTP/1.1\r\n\r\n"), off);
  EXPECT_FALSE(fs::exists(app_data_dir() / "mcp.json"));
  // On again: the same port and token, the file back.
  ASSERT_TRUE(connector_.start(*state_, app_, true));
  EXPECT_EQ(connector_.port(), port_);
  EXPECT_EQ(test::read_file(app_data_dir() / "mcp.json"), fmt::format(R"({{"port":{},"token":"{}"}})", port_, token_));
  EXPECT_EQ(test::exchange(port_, request(kPing)), answer("200 OK", kPingReply));
}

TEST_F(McpConnector, TokenIsFortyThreeUrlSafeCharactersAndTheFileOwnerOnly) {
  // 43 characters are what 32 bytes take in URL-safe base64 without padding: 256 bits / 6, rounded
  // up.
  EXPECT_EQ(token_.size(), 43u);
  EXPECT_EQ(token_.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  const fs::path file = app_data_dir() / "mcp.json";
  // An older file with looser bits, then a link planted at the name.
  fs::permissions(file, fs::perms(0644));
  // Starting again writes the file anew, and the mode must end up 0600 whatever it was before.
  ASSERT_TRUE(connector_.start(*state_, app_, true));
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::mask, fs::perms(0600));
  const fs::path target = home_.path() / "elsewhere.txt";
  test::write_file(target, "keep me");
  fs::remove(file);
  fs::create_symlink(target, file);
  // The file has to replace the link. Writing through it would put the token into the target,
  // whose text is checked below.
  ASSERT_TRUE(connector_.start(*state_, app_, true));
  EXPECT_FALSE(fs::is_symlink(file));
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::mask, fs::perms(0600));
  EXPECT_EQ(test::read_file(target), "keep me");
  // Switching off leaves another run's file alone.
  test::write_file(file, fmt::format(R"({{"port":{},"token":"other"}})", port_ == 1 ? 2 : port_ - 1));
  ASSERT_TRUE(connector_.start(*state_, app_, false));
  EXPECT_TRUE(fs::exists(file));
}

TEST_F(McpConnector, ALineWithoutEndIsClosedAtTheCapWithoutGrowingMemory) {
  // The server runs in this process, so its buffers show up in this figure. It is read before the
  // test allocates its own 1 MiB chunk.
  const long rss_before = status_number("VmRSS");
  UniqueFd socket = test::connect_loopback(port_);
  ASSERT_TRUE(socket);
  const std::string chunk(1 << 20, 'a');
  std::size_t sent = 0;
  while (sent < 100u * 1000 * 1000 && test::send_bytes(socket.get(), chunk)) sent += chunk.size();
  // Sending has to fail early because the server closed the connection. Reaching the full 100 MB
  // would mean it kept reading a line with no end.
  EXPECT_LT(sent, 100u * 1000 * 1000);
  EXPECT_EQ(test::read_until_close(socket.get()), "");
  EXPECT_LT(status_number("VmRSS") - rss_before, 20 * 1024);  // kB
}

TEST_F(McpConnector, AClientGoneBeforeTheAnswerLeavesTheProcessServing) {
  // SIGPIPE as a process has it when nothing ignores it.
  struct sigaction dfl {
  }, old{};
  // The default action ends the process, so a single write to a closed socket that raises the
  // signal would kill the whole test. The earlier handler is put back at the end.
  dfl.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &dfl, &old);
  const std::string tools = request(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
  for (int i = 0; i < 100; ++i) {
    UniqueFd socket = test::connect_loopback(port_);
    ASSERT_TRUE(socket);
    test::send_bytes(socket.get(), tools);
    // Lingering for zero seconds makes close send a reset instead of an orderly end, so the server
    // finds the connection gone when it writes. The close happens as the socket leaves the loop
    // body.
    const linger reset{1, 0};
    ::setsockopt(socket.get(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  }
  // Still serving: once the reset connections have been dealt with (while
  // every place is being answered, a new one is closed at once), a request
  // is answered.
  std::string reply;
  // An empty reply means the connection was closed without an answer, so it is tried again, with
  // at most 500 * 10 ms = 5 s of waiting in all.
  for (int attempt = 0; attempt < 500 && reply.empty(); ++attempt) {
    reply = test::exchange(port_, request(kPing));
    if (reply.empty()) std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(reply, answer("200 OK", kPingReply));
  ::sigaction(SIGPIPE, &old, nullptr);
}

class McpConnectorShortDeadline : public McpConnector {
 protected:
  McpConnectorShortDeadline() : McpConnector(limits()) {}
  // Static because it runs before the base class is constructed, when there is no object to call a
  // member on yet.
  static HttpServerLimits limits() {
    HttpServerLimits limits = connector_limits();
    limits.request_deadline = 1500ms;
    return limits;
  }
};

TEST_F(McpConnectorShortDeadline, AByteNowAndThenIsClosedAtTheRequestDeadline) {
  UniqueFd socket = test::connect_loopback(port_);
  ASSERT_TRUE(socket);
  const std::string slow = request(kPing);
  bool closed = false;
  // One byte every 250 ms would take the whole request, over 150 bytes, more than 37 s, while the
  // deadline is 1.5 s. A timeout that began again with every byte would not fire, so this shows
  // that the limit covers the request as a whole.
  for (char c : slow) {
    if (!test::send_bytes(socket.get(), std::string_view(&c, 1))) break;
    pollfd p{socket.get(), POLLIN, 0};
    if (::poll(&p, 1, 250) == 1) {
      // Readable means an answer or the end of the connection; only an end without any bytes
      // counts as closed.
      closed = test::read_until_close(socket.get()) == "";
      break;
    }
  }
  EXPECT_TRUE(closed) << "the whole request went through a byte at a time";
}

// With the usual deadline, idle connections could be dropped during the test and free their
// places, and the flood would prove nothing.
class McpConnectorPatientReader : public McpConnector {
 protected:
  McpConnectorPatientReader() : McpConnector(limits()) {}
  static HttpServerLimits limits() {
    HttpServerLimits limits = connector_limits();
    limits.request_deadline = std::chrono::minutes(10);  // nothing here is closed by a deadline
    return limits;
  }
};

// Connections of a program without the token that never finish their
// request, some silent, some half-way through a head: they hold no thread,
// and a real call always gets its answer while they stay open, alone or 64
// at once. (They once took every place and left assistants an empty reply.)
TEST_F(McpConnectorPatientReader, AFloodOfIdleConnectionsNeverShutsARealClientOut) {
  // A first call before counting, so that threads started for the first request are not blamed on
  // the flood.
  ASSERT_EQ(test::exchange(port_, request(kPing)), answer("200 OK", kPingReply));
  const long threads_before = status_number("Threads");
  // Owns the sockets, so all 200 stay open until the test ends.
  std::vector<UniqueFd> idle;
  for (int i = 0; i < 200; ++i) {
    idle.push_back(test::connect_loopback(port_));
    ASSERT_TRUE(idle.back());
    // Every second connection sends a head without its closing empty line, the others send
    // nothing.
    if (i % 2 == 0)
      test::send_bytes(idle.back().get(), fmt::format("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n", port_));
  }
  EXPECT_EQ(test::exchange(port_, request(kPing)), answer("200 OK", kPingReply));
  // Accepted before that call was: read on the server's one thread.
  EXPECT_LE(status_number("Threads") - threads_before, 4);

  std::atomic<int> answered{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < 64; ++c)
    clients.emplace_back([&] {
      for (int call = 0; call < 5; ++call)
        if (test::exchange(port_, request(kPing)) == answer("200 OK", kPingReply)) ++answered;
    });
  // The clients use local variables by reference, so they must be joined before those go away and
  // before the total, 64 * 5 = 320, is read.
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(answered.load(), 64 * 5);
}

}  // namespace
}  // namespace kv
