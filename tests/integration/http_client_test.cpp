// The HTTP client against loopback fakes: what reaches the server, what comes
// back, streaming, cancelling, and the refusals that protect the transport.
#include "desktop/core/http_client.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fakes/loopback_http.h"
#include "support/temp_home.h"

namespace kv {
namespace {

using namespace std::chrono_literals;
using test::LoopbackHttp;

// Sends real requests through HttpClient to small servers on loopback and checks both ends: what
// the handlers received and what the client returned. A test registers its handlers, starts the
// server and only then builds its URLs from it. An HTTP error status comes back as a response,
// while a refused, stopped, cancelled or timed-out request comes back as an error text. Bodies are
// either collected in the response or handed to on_body piece by piece, and the tests cover both
// ways.
HttpRequest get(std::string url) {
  HttpRequest req;
  req.url = std::move(url);
  return req;
}

// Echoes the request: "METHOD|x-test header|body".
void add_echo(httplib::Server& s) {
  // One handler serves all five methods, so the reply itself shows which one arrived. A missing
  // X-Test leaves the middle part empty.
  const auto echo = [](const httplib::Request& req, httplib::Response& res) {
    res.set_header("X-Served-By", "Fake");
    res.set_content(req.method + "|" + req.get_header_value("X-Test") + "|" + req.body, "text/plain");
  };
  s.Get("/echo", echo);
  s.Post("/echo", echo);
  s.Put("/echo", echo);
  s.Patch("/echo", echo);
  s.Delete("/echo", echo);
}

TEST(HttpClient, RequestsArriveAsWrittenForEveryMethod) {
  LoopbackHttp fake;
  add_echo(fake.server());
  fake.start();
  HttpClient client;
  struct Case {
    const char* method;
    const char* body;
    const char* expected;
  };
  // The empty bodies matter as much as the full ones: POST and DELETE without a body must still
  // arrive and be answered.
  const Case cases[] = {
      {"GET", "", "GET|v|"},       {"POST", "a=1&b=2", "POST|v|a=1&b=2"},
      {"POST", "", "POST|v|"},     {"PUT", "{\"k\":1}", "PUT|v|{\"k\":1}"},
      {"PATCH", "x", "PATCH|v|x"}, {"DELETE", "", "DELETE|v|"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    HttpRequest req;
    req.method = c.method;
    req.url = fake.url() + "/echo";
    req.headers = {{"X-Test", "v"}, {"Content-Type", "text/plain"}};
    req.body = c.body;
    auto res = client.send(req);
    ASSERT_TRUE(res.has_value()) << res.error();
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, c.expected);
    // Header names are looked up without regard to case, so both spellings must find the same
    // value.
    EXPECT_EQ(res->header("x-served-by"), "Fake");
    EXPECT_EQ(res->header("X-Served-By"), "Fake");
  }
}

TEST(HttpClient, ErrorStatusesAreResponsesAndRedirectsAreFollowed) {
  LoopbackHttp fake;
  fake.server().Get("/missing", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("nope", "text/plain");
  });
  fake.server().Get("/old", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/new"); });
  fake.server().Get("/new",
                    [](const httplib::Request&, httplib::Response& res) { res.set_content("moved", "text/plain"); });
  // Takes fake by reference because its URL is read when a request comes in, after the server has
  // started.
  fake.server().Get("/absolute", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(fake.url() + "/new", 307);
  });
  // Plain http must not leave loopback by a redirect either; refused before
  // the other host is looked up or contacted.
  fake.server().Get("/away", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("http://example.invalid/new", 302);
  });
  fake.start();
  HttpClient client;

  // A 404 is an answer from the server, so the result has a value and keeps the body.
  auto missing = client.send(get(fake.url() + "/missing"));
  ASSERT_TRUE(missing.has_value()) << missing.error();
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->body, "nope");

  // The first target is only a path and is resolved against the request's own URL; the second is a
  // full URL sent with 307.
  for (const char* path : {"/old", "/absolute"}) {
    auto moved = client.send(get(fake.url() + path));
    ASSERT_TRUE(moved.has_value()) << path << ": " << moved.error();
    EXPECT_EQ(moved->status, 200);
    EXPECT_EQ(moved->body, "moved");
  }
  auto away = client.send(get(fake.url() + "/away"));
  ASSERT_FALSE(away.has_value());
  EXPECT_EQ(away.error(), "redirect refused: plain http is only allowed to a loopback address");
}

// Every redirect status, for a request with a key in a header, one with a
// secret in its body (a token request: 307 and 308 would send it again) and
// one with nothing secret.
TEST(HttpClient, ASecretInAHeaderOrABodyNeverFollowsARedirectToAnotherOrigin) {
  LoopbackHttp first, second;
  // Written by the server's thread and read by the test's, hence atomic.
  std::atomic<int> second_saw{0};
  std::string second_body;
  const auto land = [&](const httplib::Request& req, httplib::Response& res) {
    ++second_saw;
    second_body = req.body;
    res.set_content("landed", "text/plain");
  };
  second.server().Get("/landing", land);
  second.server().Post("/landing", land);
  second.start();
  // The status comes from the path: /away/307 redirects with 307. One route thus serves each
  // status in the loop below.
  const auto away = [&](const httplib::Request& req, httplib::Response& res) {
    res.set_redirect(second.url() + "/landing", std::stoi(req.matches[1].str()));
  };
  first.server().Get(R"(/away/(\d+))", away);
  first.server().Post(R"(/away/(\d+))", away);
  first.server().Get("/here", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/landing"); });
  // 307 keeps the method and the body. With the default 302 a client may turn the POST into a GET,
  // and there would be no body left to check.
  first.server().Post("/here", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/landing", 307); });
  // Returns the key and the body joined. The requests below carry one or the other, so the reply
  // shows which part came through.
  const auto echo_secrets = [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.get_header_value("x-kestravo-key") + req.body, "text/plain");
  };
  // The same path as on the second server, so that only the origin tells the two landings apart.
  first.server().Get("/landing", echo_secrets);
  first.server().Post("/landing", echo_secrets);
  first.start();
  HttpClient client;

  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;  // sent as POST when not empty
    bool reaches_second;  // otherwise refused before the second server is contacted
  };
  const Case cases[] = {
      {"relay key", {{"x-kestravo-key", "secret"}}, "", false},
      {"bearer token", {{"Authorization", "Bearer token"}}, "", false},
      {"api key among harmless headers", {{"Accept", "application/json"}, {"X-Goog-Api-Key", "k"}}, "", false},
      {"token request", {{"Content-Type", "application/x-www-form-urlencoded"}}, "client_secret=s&refresh_token=r",
       false},
      {"nothing secret", {{"Accept", "application/octet-stream"}}, "", true},  // a download may move
      {"no header", {}, "", true},
  };
  // Each of the six requests is tried with each status, 30 combinations. The token request must be
  // refused even for statuses after which a client would usually drop the body.
  for (const int status : {301, 302, 303, 307, 308}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(fmt::format("{} {}", status, c.what));
      // Both records are shared by all combinations and must start clean, or a landing from an
      // earlier one would count here.
      second_saw = 0;
      second_body.clear();
      HttpRequest req = get(fmt::format("{}/away/{}", first.url(), status));
      req.headers = c.headers;
      if (!c.body.empty()) {
        req.method = "POST";
        req.body = c.body;
      }
      auto res = client.send(req);
      if (c.reaches_second) {
        ASSERT_TRUE(res) << res.error();
        EXPECT_EQ(res->body, "landed");
        EXPECT_EQ(second_saw, 1);
      } else {
        ASSERT_FALSE(res);
        EXPECT_EQ(res.error(), "redirect refused: the request carries a key for its own site only");
        // The error alone would not show when the refusal came; the untouched counter shows that
        // it came before the second server was asked.
        EXPECT_EQ(second_saw, 0);
        EXPECT_EQ(second_body, "");
      }
    }
  }
  // Within its own origin the key and the body go along.
  HttpRequest same = get(first.url() + "/here");
  same.headers = {{"x-kestravo-key", "secret"}};
  auto res = client.send(same);
  ASSERT_TRUE(res) << res.error();
  EXPECT_EQ(res->body, "secret");
  HttpRequest posted = get(first.url() + "/here");
  posted.method = "POST";
  posted.body = "refresh_token=r";
  res = client.send(posted);
  ASSERT_TRUE(res) << res.error();
  EXPECT_EQ(res->body, "refresh_token=r");
}

TEST(HttpClient, StreamsSuccessBodiesWithTheirAnnouncedLength) {
  const std::string payload(300000, 'z');
  LoopbackHttp fake;
  fake.server().Get("/sized", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(payload, "application/octet-stream");
  });
  fake.server().Get("/unsized", [&](const httplib::Request&, httplib::Response& res) {
    // The provider is called again with the offset reached so far. It sends 300000 bytes as four
    // pieces of 65536 and one of 37856, then ends the body on the call where the offset equals the
    // size. A chunked reply announces no length, so the receiver gets no total.
    res.set_chunked_content_provider("application/octet-stream", [&](size_t offset, httplib::DataSink& sink) {
      if (offset < payload.size())
        sink.write(payload.data() + offset, std::min<size_t>(65536, payload.size() - offset));
      else
        sink.done();
      return true;
    });
  });
  fake.server().Get("/refused", [](const httplib::Request&, httplib::Response& res) {
    res.status = 403;
    res.set_content("denied", "text/plain");
  });
  fake.start();
  HttpClient client;

  struct Case {
    const char* path;
    std::optional<std::uint64_t> total;
  };
  for (const Case& c : {Case{"/sized", payload.size()}, Case{"/unsized", std::nullopt}}) {
    SCOPED_TRACE(c.path);
    std::string got;
    int chunks = 0;
    // Combined over the chunks, so a single wrong total stays visible after later correct ones.
    bool totals_agree = true;
    HttpRequest req = get(fake.url() + c.path);
    req.on_body = [&](std::string_view chunk, std::optional<std::uint64_t> total) {
      got += chunk;
      ++chunks;
      // An announced total must be the full size on each call, not what is left or the size of the
      // chunk.
      totals_agree = totals_agree && total == c.total;
      return true;
    };
    auto res = client.send(req);
    ASSERT_TRUE(res.has_value()) << res.error();
    EXPECT_EQ(got, payload);
    // What went to on_body is not kept a second time in the response.
    EXPECT_TRUE(res->body.empty());
    // More than one call shows that the body was passed on in pieces instead of being gathered
    // first.
    EXPECT_GT(chunks, 1);
    EXPECT_TRUE(totals_agree);
  }

  // A refusal's body is kept for the caller, not streamed.
  bool streamed = false;
  HttpRequest req = get(fake.url() + "/refused");
  // Assigns and returns true: it notes the call and lets the transfer go on.
  req.on_body = [&](std::string_view, std::optional<std::uint64_t>) { return streamed = true; };
  auto res = client.send(req);
  ASSERT_TRUE(res.has_value()) << res.error();
  EXPECT_EQ(res->status, 403);
  EXPECT_EQ(res->body, "denied");
  EXPECT_FALSE(streamed);
}

TEST(HttpClient, ReceiverStopCancelAndTimeOutEndTheRequest) {
  // Lets the handler stop waiting early. It is declared before the server, so it still exists
  // while the server shuts down.
  std::atomic<bool> server_done{false};
  LoopbackHttp fake;
  // Sends a little, then nothing until the test ends.
  fake.server().Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [&](size_t offset, httplib::DataSink& sink) {
      // The first call sends five bytes, which gives on_body something to react to before the
      // silence begins.
      if (offset == 0) return sink.write("first", 5);
      // Waits at most 300 times 10 ms, about three seconds, so the handler ends even if the test
      // returns before it sets server_done.
      for (int i = 0; i < 300 && !server_done; ++i) std::this_thread::sleep_for(10ms);
      sink.done();
      return true;
    });
  });
  fake.start();
  HttpClient client;

  {
    HttpRequest req = get(fake.url() + "/slow");
    // Returning false is how a receiver ends the transfer; the error names that as the reason.
    req.on_body = [](std::string_view, std::optional<std::uint64_t>) { return false; };
    auto res = client.send(req);
    ASSERT_FALSE(res.has_value());
    EXPECT_EQ(res.error(), "transfer stopped by the receiver");
  }
  {
    std::atomic<bool> cancel{false};
    HttpRequest req = get(fake.url() + "/slow");
    req.cancel = &cancel;
    // Returns true on purpose: the receiver wants more, so only the flag can end this transfer. It
    // has to be noticed while the server is sending nothing.
    req.on_body = [&](std::string_view, std::optional<std::uint64_t>) {
      cancel = true;
      return true;
    };
    auto res = client.send(req);
    ASSERT_FALSE(res.has_value());
    EXPECT_EQ(res.error(), "cancelled");
  }
  {
    // Already set before the request is sent, which must give the same error as a later cancel.
    std::atomic<bool> cancel{true};
    HttpRequest req = get(fake.url() + "/slow");
    req.cancel = &cancel;
    auto res = client.send(req);
    ASSERT_FALSE(res.has_value());
    EXPECT_EQ(res.error(), "cancelled");
  }
  {
    HttpRequest req = get(fake.url() + "/slow");
    // Far shorter than the three seconds the handler may stay silent, so the limit is reached
    // first.
    req.timeout = 200ms;
    auto res = client.send(req);
    ASSERT_FALSE(res.has_value());
    // Leaves out the first letter so that both "Timed out" and "timed out" match.
    EXPECT_NE(res.error().find("imed out"), std::string::npos) << res.error();
  }
  // Releases handlers that are still waiting, so that shutting the server down need not wait for
  // their full three seconds.
  server_done = true;
}

TEST(HttpClient, UploadsARangeOfAFile) {
  test::TempDir dir;
  const auto file = dir.path() / "clip.bin";
  test::write_file(file, "0123456789");
  LoopbackHttp fake;
  add_echo(fake.server());
  fake.start();
  HttpClient client;
  struct Case {
    std::uint64_t offset;
    std::optional<std::uint64_t> length;
    const char* expected;
  };
  // Without a length the range runs to the end of the file. Offset 3 with length 4 gives bytes 3
  // to 6, "3456". Offset 10 is the very end of the ten bytes, where an empty range is still valid.
  for (const auto& c : {Case{0, std::nullopt, "PUT|v|0123456789"}, Case{3, 4, "PUT|v|3456"}, Case{10, 0, "PUT|v|"}}) {
    HttpRequest req = get(fake.url() + "/echo");
    req.method = "PUT";
    req.headers = {{"X-Test", "v"}};
    req.body_file = HttpFileBody{file, c.offset, c.length};
    auto res = client.send(req);
    ASSERT_TRUE(res.has_value()) << res.error();
    EXPECT_EQ(res->body, c.expected);
  }
  HttpRequest outside = get(fake.url() + "/echo");
  outside.method = "PUT";
  // 8 + 5 = 13 passes the end of the ten-byte file. This must be an error and not a shorter
  // upload.
  outside.body_file = HttpFileBody{file, 8, 5};
  EXPECT_FALSE(client.send(outside).has_value());
}

TEST(HttpClient, RefusesAnUntrustedCertificate) {
  LoopbackHttp fake(/*tls=*/true);
  // The route exists, so the request would succeed if the certificate were accepted.
  add_echo(fake.server());
  fake.start();
  HttpClient client;
  auto res = client.send(get(fake.url() + "/echo"));
  ASSERT_FALSE(res.has_value());
  EXPECT_NE(res.error().find("certificate"), std::string::npos) << res.error();
}

TEST(HttpClient, RefusesUnsafeRequestsBeforeConnecting) {
  HttpClient client;
  std::vector<HttpRequest> cases;
  for (const char* url : {"http://example.com/", "http://127.0.0.1.example.com/", "http://127.0.0.1@example.com/",
                          "ftp://127.0.0.1/", "not a url"})
    cases.push_back(get(url));
  // This URL is allowed in itself, so the refusal must come from the header or the method. A line
  // break in a header value would begin a new header, and a space in the method would change the
  // request line.
  cases.push_back(get("https://127.0.0.1:9/"));
  cases.back().headers = {{"X-Injected", "a\r\nHost: evil"}};
  cases.push_back(get("https://127.0.0.1:9/"));
  cases.back().method = "GET /x";
  for (const auto& req : cases) {
    SCOPED_TRACE(req.url);
    auto res = client.send(req);
    ASSERT_FALSE(res.has_value());
    // An error about connecting would mean that the check came too late. The first letter is left
    // out to match either case.
    EXPECT_EQ(res.error().find("onnect"), std::string::npos) << "reached the network: " << res.error();
  }
}

}  // namespace
}  // namespace kv
