// The Kick source against a loopback relay through the real HTTP client.
#include "desktop/chat/kick_relay.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "desktop/core/http_client.h"
#include "fakes/fake_relay.h"

namespace kv {
namespace {

// The queued replies are served in order, one per poll. Waits, votes and chat calls all land in
// one list, so their order is checked as well as their number.
TEST(KickRelaySource, BacksOffOnFailuresAndEndsAtA404) {
  test::FakeRelay relay;
  relay.push(200, R"({"now":100,"seconds":[[1,9,9]]})");  // the starting point only
  relay.push(503, "busy");
  relay.push(500, "");
  // A 200 whose "now" is text counts as a failure too: the wait doubles again and the next request
  // still asks from 100.
  relay.push(200, R"({"now":"soon"})");
  // Two messages, one of them hype, become one hype call and one plain call, after ana's vote.
  relay.push(200, R"({"now":101,"seconds":[[1,2,1]],"commands":[[1,"ana",false]]})");
  // then 404: the relay does not know the channel

  HttpClient client;
  std::vector<std::string> events, lines;
  std::atomic<bool> chat_live{false}, stop{false};
  ChatSink sink;
  sink.vote = [&](const std::string& user, bool privileged) {
    events.push_back(fmt::format("vote {} {}", user, privileged));
  };
  sink.chat = [&](bool hype) {
    events.push_back(hype ? "chat hype" : "chat");
    return true;
  };
  KickChatDeps deps;
  deps.send = [&](const HttpRequest& r) { return client.send(r); };
  // Nothing really sleeps; returning true lets the polling go on.
  deps.sleep = [&](std::chrono::milliseconds d) {
    events.push_back(fmt::format("wait {}", d.count() / 1000));
    return true;
  };
  deps.report = [&](std::string_view line) { lines.emplace_back(line); };
  run_kick_chat({relay.url() + "/", "canal_1", "0123abcd"}, sink, chat_live, stop, deps);

  // A good poll waits 2 s, three failures in a row stretch that to 4, 8 and 16, and the next good
  // poll brings it back to 2. The 404 ends the run with no wait after it.
  EXPECT_EQ(events, (std::vector<std::string>{"wait 2", "wait 4", "wait 8", "wait 16", "vote ana false", "chat hype",
                                              "chat", "wait 2"}));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "kick relay: 503 Service Unavailable");
  EXPECT_EQ(lines[1], "kick relay: 500 Internal Server Error");
  EXPECT_EQ(lines[2].rfind("kick relay: bad response: ", 0), 0u) << lines[2];
  EXPECT_EQ(lines[3], "kick relay: channel canal_1 not found");
  EXPECT_FALSE(chat_live.load());

  auto requests = relay.requests();
  ASSERT_EQ(requests.size(), 6u);
  std::vector<std::string> since;
  for (const auto& r : requests) {
    EXPECT_EQ(r.channel, "canal_1");
    EXPECT_EQ(r.key, "0123abcd");
    since.push_back(r.since);
  }
  // Requests carry the "now" of the last good reply: 0 before there is one, 100 through the three
  // failures, then 101.
  EXPECT_EQ(since, (std::vector<std::string>{"0", "100", "100", "100", "100", "101"}));
}

TEST(KickRelaySource, AnUnreachableRelayIsAFailedPoll) {
  test::FakeRelay relay;
  std::string url = relay.url();
  HttpClient client;
  std::vector<std::string> lines;
  std::vector<long> waits;
  // chat_live starts true so that the last check proves the source cleared it.
  std::atomic<bool> chat_live{true}, stop{false};
  ChatSink sink{[](const std::string&, bool) {}, [](bool) { return true; }, {}};
  KickChatDeps deps;
  // A closed port on loopback: the connection is refused.
  deps.send = [&](HttpRequest r) {
    r.url.replace(0, url.size(), "http://127.0.0.1:1");
    return client.send(r);
  };
  // The second wait returns false, and that ends the run: a refused connection alone is retried.
  deps.sleep = [&](std::chrono::milliseconds d) {
    waits.push_back(d.count() / 1000);
    return waits.size() < 2;
  };
  deps.report = [&](std::string_view line) { lines.emplace_back(line); };
  run_kick_chat({url, "canal", "k"}, sink, chat_live, stop, deps);
  EXPECT_EQ(waits, (std::vector<long>{4, 8}));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("kick relay: ", 0), 0u);
  EXPECT_FALSE(chat_live.load());
}

}  // namespace
}  // namespace kv
