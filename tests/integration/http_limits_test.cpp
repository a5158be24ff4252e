// The HTTP client's limits: a connect time-out and a stall limit on every
// request but no limit on a transfer that keeps moving, and file bodies that
// never reach the server whole when the file changes size under them.
#include "desktop/core/http_client.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine/base/unique_fd.h"
#include "fakes/loopback_http.h"
#include "support/temp_home.h"

namespace kv {
namespace {

using namespace std::chrono_literals;

// A raw listener on 127.0.0.1 that the test drives by hand.
struct RawListener {
  UniqueFd fd{socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  int port = 0;
  explicit RawListener(int backlog = 16) {
    const int small = 64 * 1024;  // a small window keeps the sender from running far ahead
    setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(listen(fd.get(), backlog), 0);
    socklen_t length = sizeof address;
    getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
  }
  std::string url(std::string_view path = "/") const { return fmt::format("http://127.0.0.1:{}{}", port, path); }
};

TEST(HttpLimits, ASilentServerStallsTheRequestButASlowSteadyOneDoesNot) {
  HttpClient client;
  {
    RawListener silent;  // the handshake completes in the kernel; nothing is ever answered
    HttpRequest req;
    req.url = silent.url();
    req.stall_limit = 300ms;
    auto res = client.send(req);
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error(), "the connection stalled: nothing moved for 300 ms");
  }
  {
    test::LoopbackHttp fake;
    // Ten bytes, one every 100 ms: over a second in all, never 300 ms idle.
    fake.server().Get("/drip", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/plain", [](size_t offset, httplib::DataSink& sink) {
        if (offset >= 10) {
          sink.done();
          return true;
        }
        std::this_thread::sleep_for(100ms);
        return sink.write("x", 1);
      });
    });
    fake.server().set_keep_alive_timeout(1);
    fake.start();
    HttpRequest req;
    req.url = fake.url() + "/drip";
    req.stall_limit = 300ms;
    auto res = client.send(req);
    ASSERT_TRUE(res) << res.error();
    EXPECT_EQ(res->body, "xxxxxxxxxx");
  }
}

// Once the whole body is sent, a service that takes longer than the stall
// limit to answer has not stalled: the answer has its own, longer limit. A
// failure after the whole body tells so by its stage: the server may have
// acted on it.
TEST(HttpLimits, WaitingForTheAnswerToAWholeBodyHasItsOwnLimit) {
  HttpClient client;
  test::LoopbackHttp fake;
  fake.server().Put("/upload", [](const httplib::Request& req, httplib::Response& res) {
    // The whole body has arrived; the answer comes well after the stall limit.
    std::this_thread::sleep_for(1500ms);
    res.status = 201;
    res.set_content(fmt::format("{} bytes taken", req.body.size()), "text/plain");
  });
  fake.start();
  const auto put = [](std::string url, std::string body) {
    HttpRequest req;
    req.method = "PUT";
    req.url = std::move(url);
    req.body = std::move(body);
    req.stall_limit = 300ms;
    return req;
  };

  HttpRequest patient = put(fake.url() + "/upload", std::string(5000, 'v'));
  patient.answer_limit = 1min;
  auto res = client.send(patient);
  ASSERT_TRUE(res) << res.error();
  EXPECT_EQ(res->status, 201);
  EXPECT_EQ(res->body, "5000 bytes taken");

  auto failed = client.exchange(put(fake.url() + "/upload", "abc"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text, "the connection stalled: nothing moved for 300 ms");
  EXPECT_NE(failed.error().stage, HttpFailureStage::NotSent);

  RawListener silent;  // takes what fits in the socket buffers, never answers
  HttpRequest unanswered = put(silent.url(), "abc");
  unanswered.answer_limit = 300ms;
  failed = client.exchange(unanswered);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text, "no answer within 300 ms");
  EXPECT_NE(failed.error().stage, HttpFailureStage::NotSent);

  // A body that never got through stalled before it was whole.
  HttpRequest stuck = put(silent.url(), std::string(16 << 20, 'v'));
  stuck.answer_limit = 1min;
  failed = client.exchange(stuck);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text, "the connection stalled: nothing moved for 300 ms");
  EXPECT_EQ(failed.error().stage, HttpFailureStage::NotSent);
}

TEST(HttpLimits, AConnectionThatIsNeverAcceptedTimesOut) {
  // A full accept queue: the kernel drops further handshakes, so connecting
  // hangs until the client gives up.
  RawListener full(0);
  std::vector<UniqueFd> fillers;
  for (int i = 0; i < 4; ++i) {
    UniqueFd filler(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(full.port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(filler.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    fillers.push_back(std::move(filler));
  }
  // The first handshake has completed: the queue is full from here on.
  pollfd first{fillers.front().get(), POLLOUT, 0};
  ASSERT_EQ(poll(&first, 1, 20000), 1);
  HttpClient client;
  HttpRequest req;
  req.url = full.url();
  req.connect_timeout = 300ms;
  req.stall_limit = 30s;
  auto res = client.send(req);
  ASSERT_FALSE(res);
  EXPECT_NE(res.error().find("imeout"), std::string::npos) << res.error();
}

TEST(HttpLimits, AFileThatChangesSizeNeverReachesTheServerWhole) {
  test::TempDir dir;
  const auto file = dir.path() / "clip.bin";
  // Far more than the socket buffers on the way can hold.
  const std::string bytes(16 << 20, 'c');
  test::write_file(file, bytes);
  HttpClient client;

  // A size that differs before sending: nothing is sent.
  {
    RawListener server;
    HttpRequest req;
    req.method = "PUT";
    req.url = server.url();
    req.body_file = HttpFileBody{file, 0, std::nullopt, -1, bytes.size() + 1};
    auto res = client.send(req);
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error(), "the file changed size during the upload");
  }

  // The file grows while the body is on its way: the server reads the first
  // megabyte, the test appends, the server reads on; the client stops before
  // the last piece.
  for (bool grow : {true, false}) {
    SCOPED_TRACE(grow ? "grows" : "shrinks");
    test::write_file(file, bytes);
    RawListener server;
    std::atomic<std::size_t> received{0};
    std::atomic<bool> first_part{false}, changed{false};
    std::thread reader([&] {
      UniqueFd conn(accept(server.fd.get(), nullptr, nullptr));
      timeval limit{5, 0};
      setsockopt(conn.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      char buffer[65536];
      for (;;) {
        if (received > (1u << 20) && !first_part) {
          first_part = true;
          while (!changed) std::this_thread::sleep_for(5ms);
        }
        const ssize_t got = recv(conn.get(), buffer, sizeof buffer, 0);
        if (got <= 0) break;
        received += static_cast<std::size_t>(got);
      }
    });
    std::thread changer([&] {
      while (!first_part) std::this_thread::sleep_for(5ms);
      if (grow) {
        int fd = open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        EXPECT_EQ(write(fd, "more", 4), 4);
        close(fd);
      } else {
        EXPECT_EQ(truncate(file.c_str(), 12 << 20), 0);
      }
      changed = true;
    });
    HttpRequest req;
    req.method = "PUT";
    req.url = server.url();
    req.stall_limit = 10s;
    req.body_file = HttpFileBody{file, 0, std::nullopt, -1, bytes.size()};
    auto res = client.send(req);
    changer.join();
    reader.join();
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error(), "the file changed size during the upload");
    EXPECT_LT(received.load(), bytes.size());  // headers included, still short of the body
  }
}

}  // namespace
}  // namespace kv
