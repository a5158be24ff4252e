// The asset route over real loopback HTTP: what it serves, how, every way a
// request can try to reach a file it must not, and the connections of a
// hostile local program without the token, which must never keep a real
// request waiting or grow the process.
#include "shell/asset_server.h"

#include <atomic>
#include <cctype>
#include <thread>

#include <httplib.h>
#include <sys/socket.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine/base/unique_fd.h"
#include "support/raw_socket.h"
#include "support/temp_home.h"

namespace kv::shell {
namespace {

namespace fs = std::filesystem;

// Each path component percent-encoded, "/" kept: the page's own encoding.
std::string encode_path(const std::string& path) {
  std::string out;
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~')
      out += static_cast<char>(c);
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

// The status of the answer to raw bytes on a new connection, 0 when the
// server closed it without one.
int raw_status(int port, std::string_view bytes) {
  const std::string answer = test::exchange(static_cast<std::uint16_t>(port), bytes);
  return answer.starts_with("HTTP/1.1 ") && answer.size() >= 12 ? std::stoi(answer.substr(9, 3)) : 0;
}

UniqueFd connect_to(int port) { return test::connect_loopback(static_cast<std::uint16_t>(port)); }

// True once the server has closed the connection; never waits.
bool closed_by_server(int fd) {
  char byte;
  const ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

class AssetServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clip_ = root() / "clips/Mañana clip #1.mp4";
    test::write_file(clip_, "0123456789abcdef");
    test::write_file(root() / "clips/thumb.JPG", "jpeg");
    test::write_file(root() / "secret.txt", "secret");
    test::write_file(root() / "data/settings.json", "{}");
    test::write_file(root() / "data/brand/logo.png", "png");
    fs::create_directories(root() / "clips/%2e%2e");
    auto scope =
        std::make_shared<AssetScope>(std::vector<fs::path>{root() / "clips", root() / "data/brand"}, root() / "data");
    auto server = AssetServer::start(scope);
    ASSERT_TRUE(server.has_value()) << server.error();
    server_ = std::move(*server);
    client_ = std::make_unique<httplib::Client>("127.0.0.1", server_->port());
    client_->set_url_encode(false);
    // The part of the base after the origin: "/TOKEN".
    token_path_ = server_->base().substr(server_->origin().size());
  }

  const fs::path& root() const { return dir_.path(); }
  std::string url(const fs::path& file) const { return token_path_ + encode_path(file.string()); }
  std::string host() const { return fmt::format("127.0.0.1:{}", server_->port()); }

  // A second route on the same scope with the given limits; client_ and
  // token_path_ then point at it.
  void restart(HttpServerLimits limits) {
    server_.reset();
    auto scope =
        std::make_shared<AssetScope>(std::vector<fs::path>{root() / "clips", root() / "data/brand"}, root() / "data");
    auto server = AssetServer::start(scope, limits);
    ASSERT_TRUE(server.has_value()) << server.error();
    server_ = std::move(*server);
    client_ = std::make_unique<httplib::Client>("127.0.0.1", server_->port());
    client_->set_url_encode(false);
    client_->set_read_timeout(30, 0);  // a guard against a hang, not a measure
    token_path_ = server_->base().substr(server_->origin().size());
  }

  test::TempDir dir_;
  fs::path clip_;
  std::unique_ptr<AssetServer> server_;
  std::unique_ptr<httplib::Client> client_;
  std::string token_path_;
};

TEST_F(AssetServerTest, ServesAFileWithItsTypeAndRanges) {
  EXPECT_TRUE(server_->base().starts_with(fmt::format("http://127.0.0.1:{}/", server_->port())));
  // "/" and at least 128 random bits in URL-safe Base64.
  EXPECT_GE(token_path_.size(), 23u);
  EXPECT_EQ(token_path_.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_", 1),
            std::string::npos);

  auto whole = client_->Get(url(clip_));
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status, 200);
  EXPECT_EQ(whole->body, "0123456789abcdef");
  EXPECT_EQ(whole->get_header_value("Content-Type"), "video/mp4");
  EXPECT_EQ(whole->get_header_value("Accept-Ranges"), "bytes");

  // What the media player asks for; ranges that run past the end are cut at
  // it, several ranges get the whole file, a malformed header is refused by
  // the HTTP library itself.
  struct RangeCase {
    const char* range;
    int status;
    const char* body;
    const char* content_range;
  } ranges[] = {
      {"bytes=2-5", 206, "2345", "bytes 2-5/16"},
      {"bytes=10-", 206, "abcdef", "bytes 10-15/16"},
      {"bytes=0-", 206, "0123456789abcdef", "bytes 0-15/16"},
      {"bytes=15-100", 206, "f", "bytes 15-15/16"},
      {"bytes=-3", 206, "def", "bytes 13-15/16"},
      {"bytes=-100", 206, "0123456789abcdef", "bytes 0-15/16"},
      {"bytes=0-1,4-5", 200, "0123456789abcdef", ""},
      {"bytes=x-", 416, "", ""},
      {"items=0-1", 416, "", ""},
      {"bytes=16-", 416, "", "bytes */16"},
      {"bytes=100-200", 416, "", "bytes */16"},
      {"bytes=-0", 416, "", "bytes */16"},
  };
  for (const RangeCase& c : ranges) {
    auto res = client_->Get(url(clip_), {{"Range", c.range}});
    ASSERT_TRUE(res) << c.range;
    EXPECT_EQ(res->status, c.status) << c.range;
    EXPECT_EQ(res->body, c.body) << c.range;
    EXPECT_EQ(res->get_header_value("Content-Range"), c.content_range) << c.range;
  }

  auto head = client_->Head(url(clip_));
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->get_header_value("Content-Length"), "16");
  EXPECT_TRUE(head->body.empty());

  auto image = client_->Get(url(root() / "clips/thumb.JPG") + "?v=2");  // a page's cache-buster
  ASSERT_TRUE(image);
  EXPECT_EQ(image->status, 200);
  EXPECT_EQ(image->get_header_value("Content-Type"), "image/jpeg");
}

TEST_F(AssetServerTest, RefusesEveryOtherRequest) {
  const std::string port = std::to_string(server_->port());
  std::string wrong_token = token_path_;
  wrong_token[1] = wrong_token[1] == '0' ? '1' : '0';
  struct Case {
    std::string name;
    std::string method;
    std::string target;
    httplib::Headers headers;
    int status;
  } cases[] = {
      {"outside the scope", "GET", url(root() / "secret.txt"), {}, 403},
      {"the data folder's settings", "GET", url(root() / "data/settings.json"), {}, 403},
      {"the brand folder", "GET", url(root() / "data/brand/logo.png"), {}, 200},
      {"encoded dot-dot", "GET", token_path_ + root().string() + "/clips/%2e%2e/secret.txt", {}, 403},
      {"plain dot-dot", "GET", token_path_ + root().string() + "/clips/../secret.txt", {}, 403},
      {"decoded only once", "GET", token_path_ + root().string() + "/clips/%252e%252e/secret.txt", {}, 404},
      {"missing file", "GET", url(root() / "clips/none.mp4"), {}, 404},
      {"a folder", "GET", url(root() / "clips"), {}, 404},
      {"wrong token", "GET", wrong_token + encode_path(clip_.string()), {}, 404},
      {"no token", "GET", encode_path(clip_.string()), {}, 404},
      {"token only", "GET", token_path_ + "/", {}, 404},
      {"bad escape", "GET", token_path_ + "/tmp/%zz", {}, 400},
      {"NUL byte", "GET", url(clip_) + "%00.jpg", {}, 400},
      {"other host", "GET", url(clip_), {{"Host", "localhost:" + port}}, 403},
      {"foreign host", "GET", url(clip_), {{"Host", "evil.example"}}, 403},
      {"POST", "POST", url(clip_), {}, 405},
      {"DELETE", "DELETE", url(clip_), {}, 405},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    httplib::Request req;
    req.method = c.method;
    req.path = c.target;
    req.headers = c.headers;
    auto res = client_->send(req);
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->status, c.status) << c.name;
    if (c.status >= 400) {
      EXPECT_EQ(res->body.find("secret"), std::string::npos) << c.name;
    }
  }

  // Heads as a hostile program writes them, byte for byte; 0: closed without
  // an answer. The head's budget (16 KiB, 100 header lines) still lets a
  // real request through at its edge.
  const HttpServerLimits limits;
  const std::string get = "GET " + url(clip_) + " HTTP/1.1\r\nHost: " + host() + "\r\n";
  auto padded_to = [&](std::size_t total) {
    const std::string frame = get + "X-Pad: \r\n\r\n";
    return get + "X-Pad: " + std::string(total - frame.size(), 'a') + "\r\n\r\n";
  };
  auto with_headers = [&](std::size_t count) {
    std::string head = get;
    for (std::size_t i = 1; i < count; ++i) head += fmt::format("X-{}: a\r\n", i);
    return head + "\r\n";
  };
  std::string flood = "GET /x HTTP/1.1\r\n";
  while (flood.size() < (64u << 20)) flood += "X-Flood: " + std::string(1000, 'a') + "\r\n";
  const struct RawCase {
    std::string name;
    std::string bytes;
    int status;
  } raw[] = {
      {"a head of exactly the cap", padded_to(limits.max_head_bytes), 200},
      {"a head one byte over the cap", padded_to(limits.max_head_bytes + 1), 0},
      {"64 MiB of header lines", std::move(flood), 0},
      {"as many header lines as allowed", with_headers(limits.max_headers), 200},
      {"one header line too many", with_headers(limits.max_headers + 1), 0},
      {"bare line feeds", "GET " + url(clip_) + " HTTP/1.1\nHost: " + host() + "\n\n", 200},
      {"HTTP/1.0", "GET " + url(clip_) + " HTTP/1.0\r\nHost: " + host() + "\r\n\r\n", 200},
      {"a repeated Host", get + "Host: " + host() + "\r\n\r\n", 403},
      {"no version", "GET " + url(clip_) + "\r\nHost: " + host() + "\r\n\r\n", 400},
      {"another protocol", "GET " + url(clip_) + " HTTP/2.0\r\nHost: " + host() + "\r\n\r\n", 400},
      {"a folded header line", get + "X-A: a\r\n b\r\n\r\n", 400},
      {"a header line without a colon", get + "X-A\r\n\r\n", 400},
      {"a control byte in a header", get + "X-A: a\x01b\r\n\r\n", 400},
      {"a space before the colon", get + "X-A : a\r\n\r\n", 400},
      {"an unreadable length", get + "Content-Length: 1x\r\n\r\n", 400},
      {"a body, which the route does not take", get + "Content-Length: 1\r\n\r\nx", 0},
  };
  for (const RawCase& c : raw) EXPECT_EQ(raw_status(server_->port(), c.bytes), c.status) << c.name;
}

// Connections of a program without the token, in place while a real request
// is made: talkers send a header line every 20 ms and never end their head,
// silent ones say nothing. Beyond the cap, a head is closed to make room, so
// the real request is answered at once while the attack goes on, and exactly
// one place fewer than the cap stays with the attackers.
TEST_F(AssetServerTest, HostileConnectionsNeverKeepARealRequestWaiting) {
  constexpr std::size_t kCap = 8;
  const struct Case {
    const char* name;
    std::size_t talkers, silent;
  } cases[] = {
      {"40 connections sending header lines", 40, 0},
      {"40 silent connections", 0, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A long head deadline: nothing here ends by time.
    restart({.request_deadline = std::chrono::minutes(2), .max_connections = kCap});
    std::vector<UniqueFd> talkers, silent;
    for (std::size_t i = 0; i < c.talkers; ++i) {
      talkers.push_back(connect_to(server_->port()));
      test::send_bytes(talkers.back().get(), "GET /x HTTP/1.1\r\n");
    }
    for (std::size_t i = 0; i < c.silent; ++i) silent.push_back(connect_to(server_->port()));
    std::atomic<bool> attacking = true;
    std::thread feeder([&] {
      for (int line = 0; attacking; ++line) {
        for (UniqueFd& fd : talkers) test::send_bytes(fd.get(), fmt::format("X-Line-{}: a\r\n", line));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });

    auto res = client_->Get(url(clip_));
    attacking = false;
    feeder.join();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, "0123456789abcdef");
    const auto open = [](const std::vector<UniqueFd>& fds) {
      return std::ranges::count_if(fds, [](const UniqueFd& fd) { return !closed_by_server(fd.get()); });
    };
    EXPECT_EQ(open(talkers) + open(silent), kCap - 1);
  }
}

// The head closed to make room is the one quiet the longest, not the oldest.
TEST_F(AssetServerTest, TheQuietestHeadMakesRoomFirst) {
  restart({.request_deadline = std::chrono::minutes(2), .max_connections = 9});
  const std::string request = "GET " + url(clip_) + " HTTP/1.1\r\nHost: " + host() + "\r\n\r\n";
  std::vector<UniqueFd> talkers, silent;
  for (int i = 0; i < 4; ++i) {
    talkers.push_back(connect_to(server_->port()));
    test::send_bytes(talkers.back().get(), "GET /x HTTP/1.1\r\n");
  }
  for (int i = 0; i < 4; ++i) silent.push_back(connect_to(server_->port()));
  // Answered only once every connection before it was accepted.
  ASSERT_EQ(raw_status(server_->port(), request), 200);
  for (UniqueFd& fd : talkers) test::send_bytes(fd.get(), "X-Still: here\r\n");
  UniqueFd last = connect_to(server_->port());  // the ninth place

  ASSERT_EQ(raw_status(server_->port(), request), 200);
  EXPECT_EQ(std::ranges::count_if(talkers, [](const UniqueFd& fd) { return closed_by_server(fd.get()); }), 0);
  EXPECT_EQ(std::ranges::count_if(silent, [](const UniqueFd& fd) { return closed_by_server(fd.get()); }), 1);
  EXPECT_FALSE(closed_by_server(last.get()));
}

TEST_F(AssetServerTest, AHeadThatTricklesIsClosedAtItsDeadline) {
  restart({.request_deadline = std::chrono::milliseconds(300)});
  UniqueFd slow = connect_to(server_->port());
  test::send_bytes(slow.get(), "GET " + url(clip_) + " HTTP/1.1\r\nHost: " + host() + "\r\n");
  // A line every 20 ms, each well within any time-out per read; the server
  // closes the connection and sends no answer. (30 s: a guard against a hang.)
  bool closed = false;
  for (int line = 0; line < 1500 && !closed; ++line) {
    closed = !test::send_bytes(slow.get(), fmt::format("X-Line-{}: a\r\n", line)) || closed_by_server(slow.get());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(closed);
  EXPECT_EQ(test::read_until_close(slow.get()), "");
  EXPECT_EQ(client_->Get(url(clip_))->status, 200);
}

// When every place is sending an answer, a new connection is closed at once,
// and the route comes back as soon as a place frees.
TEST_F(AssetServerTest, ConnectionsBeyondTheCapAreClosedWhenEveryPlaceAnswers) {
  const fs::path big = root() / "clips/big.mp4";
  test::write_file(big, "");
  fs::resize_file(big, 64u << 20);
  restart({.max_connections = 2, .send_timeout = std::chrono::minutes(2)});
  const std::string request = "GET " + url(big) + " HTTP/1.1\r\nHost: " + host() + "\r\n\r\n";
  std::vector<UniqueFd> readers;
  for (int i = 0; i < 2; ++i) {
    // Each reads the start of the answer, then stops reading: its sending
    // thread blocks on a full socket.
    readers.push_back(connect_to(server_->port()));
    test::send_bytes(readers.back().get(), request);
    char start[12];
    ASSERT_EQ(::recv(readers.back().get(), start, sizeof start, MSG_WAITALL), 12);
    EXPECT_EQ(std::string_view(start, 12), "HTTP/1.1 200");
  }
  EXPECT_EQ(raw_status(server_->port(), "GET " + url(clip_) + " HTTP/1.1\r\nHost: " + host() + "\r\n\r\n"), 0);
  readers.clear();
  // The closed readers make their threads' sends fail; until both notice, a
  // request may still be closed (200 tries: a guard against a hang).
  int status = 0;
  for (int i = 0; i < 200 && status != 200; ++i) {
    status = raw_status(server_->port(), "GET " + url(clip_) + " HTTP/1.1\r\nHost: " + host() + "\r\n\r\n");
    if (status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(status, 200);
}

TEST_F(AssetServerTest, ServesFromAFolderOnceItIsAdmitted) {
  auto scope = std::make_shared<AssetScope>(std::vector<fs::path>{}, root() / "data");
  auto server = AssetServer::start(scope);
  ASSERT_TRUE(server.has_value());
  httplib::Client client("127.0.0.1", (*server)->port());
  client.set_url_encode(false);
  std::string target = (*server)->base().substr((*server)->origin().size()) + encode_path(clip_.string());
  EXPECT_EQ(client.Get(target)->status, 403);
  ASSERT_TRUE(scope->allow_folder(root() / "clips").has_value());
  EXPECT_EQ(client.Get(target)->status, 200);
  // Two servers never share a token.
  EXPECT_NE((*server)->base().substr((*server)->origin().size()), token_path_);
}

TEST(AssetMimeType, KnowsTheMediaThePageShows) {
  const std::pair<const char*, const char*> cases[] = {
      {"a.mp4", "video/mp4"},
      {"a.MP4", "video/mp4"},
      {"a.jpg", "image/jpeg"},
      {"a.jpeg", "image/jpeg"},
      {"a.png", "image/png"},
      {"a.m4a", "audio/mp4"},
      {"a.mp3", "audio/mpeg"},
      {"a.wav", "audio/wav"},
      {"a.webm", "video/webm"},
      {"a.mov", "video/quicktime"},
      {"noext", "application/octet-stream"},
      {"dir.mp4/file", "application/octet-stream"},
  };
  for (const auto& [name, mime] : cases) EXPECT_EQ(asset_mime_type(name), mime) << name;
}

}  // namespace
}  // namespace kv::shell
