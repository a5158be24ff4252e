// The wait for the browser's redirect, driven over raw sockets: the answers
// byte for byte, the decisions on the redirect's query, stray requests that
// must not end the wait, and connections that send nothing, too much or never
// end their head.
#include "desktop/publishing/sign_in_wait.h"

#include <future>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "engine/base/unique_fd.h"
#include "tests/support/raw_socket.h"

namespace kv {
namespace {

using namespace std::chrono_literals;
using WaitResult = std::expected<std::string, std::string>;

UniqueFd connect_to(std::uint16_t port) {
  UniqueFd fd = test::connect_loopback(port);
  EXPECT_TRUE(fd) << "the listener refused a connection";
  return fd;
}

// Everything the server writes until it closes (or 5 s pass).
std::string read_answer(const UniqueFd& fd) {
  timeval limit{5, 0};
  setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string answer;
  char buffer[1024];
  for (;;) {
    const ssize_t got = recv(fd.get(), buffer, sizeof buffer, 0);
    if (got <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(got));
  }
  return answer;
}

std::string request(std::string_view target) {
  return std::string("GET ") + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: */*\r\n\r\n";
}

// A wait running on its own thread, with the provider "Google" and state "S".
struct RunningWait {
  std::uint16_t port = 0;
  std::future<WaitResult> result;

  explicit RunningWait(RedirectWaitLimits limits = {}, std::string provider = "Google") {
    auto listener = bind_loopback_listener();
    EXPECT_TRUE(listener);
    port = listener->port;
    result = std::async(std::launch::async, [l = std::move(*listener), limits, provider]() mutable {
      return wait_for_redirect(std::move(l), "S", provider, limits);
    });
  }
  // The answer to one whole request on a new connection.
  std::string ask(std::string_view target) {
    UniqueFd fd = connect_to(port);
    EXPECT_TRUE(write_all(fd.get(), request(target)));
    return read_answer(fd);
  }
  WaitResult get() {
    EXPECT_EQ(result.wait_for(10s), std::future_status::ready);
    return result.get();
  }
  // Not ended so far. That it goes on is shown by what follows (a request it
  // answers, or the cancel it reports), never by waiting for time to pass.
  bool still_waiting() { return result.wait_for(0s) == std::future_status::timeout; }
};

TEST(SignInAnswers, AreTheFixedBytes) {
  EXPECT_EQ(sign_in_not_found_answer().size(), 64u);
  EXPECT_EQ(sign_in_done_page().size(), 287u);
  const std::string done = sign_in_done_answer();
  EXPECT_TRUE(done.starts_with(
      "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 287\r\nConnection: close\r\n\r\n"));
  EXPECT_TRUE(done.ends_with(sign_in_done_page()));
  for (std::string_view part : {"<title>KESTRAVO</title>", "#0a0a0c", "#f5f5f7", "16px system-ui", "100vh",
                                "#ff8a3d\">Listo</h2>", "<p>Ya puedes volver a KESTRAVO.</p>"})
    EXPECT_NE(sign_in_done_page().find(part), std::string_view::npos) << part;
  EXPECT_EQ(sign_in_done_page().find("<script"), std::string_view::npos);
}

TEST(WaitForRedirect, DecidesOnTheRedirectsQuery) {
  struct Case {
    const char* target;
    WaitResult expected;
  };
  const Case cases[] = {
      {"/?code=A&state=S", WaitResult("A")},
      {"/?state=S&code=A&code=B", WaitResult("A")},
      {"/?code=4%2F0A+b&state=S&scope=x", WaitResult("4/0A b")},
      {"/?error=access_denied&state=S", WaitResult(std::unexpect, "Cancelaste el acceso a Google")},
      {"/?error=server_error&state=S", WaitResult(std::unexpect, "Google respondió: server_error")},
      {"/?state=S", WaitResult(std::unexpect, "Google no devolvió el código")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    RunningWait wait;
    EXPECT_EQ(wait.ask(c.target), sign_in_done_answer());  // the page even for a refusal
    EXPECT_EQ(wait.get(), c.expected);
    // The listener goes with the wait: a second callback finds nobody.
    EXPECT_FALSE(test::connect_loopback(wait.port));
  }
}

TEST(WaitForRedirect, AnswersRequestsWithoutStateWithNotFoundAndGoesOn) {
  RunningWait wait;
  EXPECT_EQ(wait.ask("/favicon.ico"), sign_in_not_found_answer());
  EXPECT_EQ(wait.ask("/?code=A"), sign_in_not_found_answer());
  EXPECT_TRUE(wait.still_waiting());
  EXPECT_EQ(wait.ask("/?code=A&state=S"), sign_in_done_answer());
  EXPECT_EQ(wait.get(), WaitResult("A"));
}

TEST(WaitForRedirect, ASilentConnectionNeitherHoldsUpTheRedirectNorTheCancel) {
  {
    RunningWait wait;
    UniqueFd silent = connect_to(wait.port);
    EXPECT_EQ(wait.ask("/?code=A&state=S"), sign_in_done_answer());
    EXPECT_EQ(wait.get(), WaitResult("A"));
  }
  {
    RunningWait wait;
    UniqueFd silent = connect_to(wait.port);
    // Requests are answered beside it: the wait has begun, so a cancel from
    // now on counts.
    ASSERT_EQ(wait.ask("/favicon.ico"), sign_in_not_found_answer());
    cancel_sign_in();
    EXPECT_EQ(wait.get(), WaitResult(std::unexpect, "Inicio de sesión cancelado"));
  }
}

// Requests that are not this sign-in's redirect, as a local program or a
// stale browser tab may send them, each before the real one: each gets a
// 400 of its own and the wait goes on to the code.
TEST(WaitForRedirect, AStrayRequestIsAnsweredBadRequestAndTheWaitGoesOn) {
  const struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"another sign-in's state", request("/?code=A&state=X")},
      {"a state with more to it", request("/?code=A&state=S%20")},
      {"a request line that is not UTF-8", request("/?state=S&code=\xff")},
      {"a target that is not a URL", request(":99999/?state=S")},
      {"a malformed head", "GET /?state=S&code=A\r\n\r\n"},
  };
  RunningWait wait;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UniqueFd fd = connect_to(wait.port);
    ASSERT_TRUE(write_all(fd.get(), c.bytes));
    EXPECT_EQ(read_answer(fd), kHttpBadRequest);
  }
  EXPECT_EQ(wait.ask("/?code=A&state=S"), sign_in_done_answer());
  EXPECT_EQ(wait.get(), WaitResult("A"));
}

TEST(WaitForRedirect, AHeadThatNeverEndsIsDroppedAndTheWaitGoesOn) {
  RunningWait wait;
  UniqueFd endless = connect_to(wait.port);
  // Past the 64 KiB a browser's head gets, cookies included.
  test::send_bytes(endless.get(), "GET /?state=S&code=" + std::string(65 * 1024, 'x'));
  EXPECT_EQ(read_answer(endless), "");  // closed without an answer
  EXPECT_EQ(wait.ask("/?code=A&state=S"), sign_in_done_answer());
  EXPECT_EQ(wait.get(), WaitResult("A"));
}

TEST(WaitForRedirect, AConnectionThatTakesTooLongForItsHeadIsDropped) {
  RedirectWaitLimits limits;
  limits.request_time = 200ms;
  RunningWait wait(limits);
  UniqueFd slow = connect_to(wait.port);
  ASSERT_TRUE(write_all(slow.get(), "GET /?code=Z&st"));
  EXPECT_EQ(read_answer(slow), "");
  EXPECT_EQ(wait.ask("/?code=A&state=S"), sign_in_done_answer());
  EXPECT_EQ(wait.get(), WaitResult("A"));
}

TEST(WaitForRedirect, EndsAtTheDeadlineEvenWithASilentConnectionOpen) {
  RedirectWaitLimits limits;
  limits.deadline = 500ms;
  RunningWait wait(limits, "TikTok");
  UniqueFd silent = connect_to(wait.port);
  EXPECT_EQ(wait.get(), WaitResult(std::unexpect, "Se acabó el tiempo para iniciar sesión en TikTok"));
  // The listener is closed with the wait.
  EXPECT_FALSE(test::connect_loopback(wait.port));
}

TEST(WaitForRedirect, ACancelGivenBeforeTheWaitIsDiscarded) {
  cancel_sign_in();
  RunningWait wait;
  EXPECT_TRUE(wait.still_waiting());
  EXPECT_EQ(wait.ask("/?code=A&state=S"), sign_in_done_answer());
  EXPECT_EQ(wait.get(), WaitResult("A"));
}

TEST(QueryParam, ReadsTheFirstPairOfTheQuery) {
  struct Case {
    const char* url;
    const char* key;
    std::optional<std::string> value;
  };
  const Case cases[] = {
      {"http://127.0.0.1/?a=1&a=2", "a", "1"},
      {"http://127.0.0.1/?&&a&b=2", "a", ""},
      {"http://127.0.0.1/?x%20y=1+2%zz", "x y", "1 2%zz"},
      {"http://127.0.0.1/?a=%C3%B1%FF", "a", "\xc3\xb1\xef\xbf\xbd"},
      {"http://127.0.0.1/?a=1#b=2", "b", std::nullopt},
      {"http://127.0.0.1/#?a=1", "a", std::nullopt},
      {"http://127.0.0.1/", "a", std::nullopt},
      {"http://127.0.0.1/?a=x=y", "a", "x=y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(query_param(c.url, c.key), c.value);
  }
}

}  // namespace
}  // namespace kv
