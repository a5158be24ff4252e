#include "desktop/chat/kick_relay.h"

#include <deque>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace kv {
namespace {

using namespace std::chrono_literals;

TEST(KickCounts, DecodesTheRelayReplyStrictly) {
  // In a seconds row the second number is the messages and the third the hype; a commands row ends
  // with the user and whether they are privileged. The unknown key "extra" is passed over.
  auto full = decode_counts(R"({"now":42,"seconds":[[1,5,2],[2,0,0]],"commands":[[1,"ana",true]],"extra":"x"})");
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->now, 42u);
  ASSERT_EQ(full->seconds.size(), 2u);
  EXPECT_EQ(full->seconds[0].messages, 5u);
  EXPECT_EQ(full->seconds[0].hype, 2u);
  ASSERT_EQ(full->commands.size(), 1u);
  EXPECT_EQ(full->commands[0].user, "ana");
  EXPECT_TRUE(full->commands[0].privileged);

  // commands may be left out, which reads as an empty list. The second body holds the largest
  // 64-bit number and a million messages in one row, and both must be accepted.
  for (const char* ok :
       {R"({"now":1,"seconds":[]})", R"({"now":18446744073709551615,"seconds":[[18446744073709551615,1000000,0]]})"}) {
    auto counts = decode_counts(ok);
    ASSERT_TRUE(counts) << ok << ": " << counts.error();
    EXPECT_TRUE(counts->commands.empty());
  }

  struct Bad {
    const char* body;
    const char* error;  // part of the error text
  };
  // commands may be absent but not null. The message limit applies to the sum of the rows: 900000
  // alone is below the million accepted above, but two such rows are refused together.
  const std::vector<Bad> bad = {
      {R"({"seconds":[]})", "missing field `now`"},
      {R"({"now":1})", "missing field `seconds`"},
      {R"({"now":"1","seconds":[]})", "invalid type: string \"1\", expected u64"},
      {R"({"now":-1,"seconds":[]})", "invalid value: integer `-1`, expected u64"},
      {R"({"now":1.5,"seconds":[]})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"now":null,"seconds":[]})", "invalid type: null"},
      {R"({"now":1,"seconds":null})", "invalid type: null"},
      {R"({"now":1,"seconds":[],"commands":null})", "invalid type: null"},
      {R"({"now":1,"seconds":[[1,2]]})", "invalid length 2, expected a tuple of size 3"},
      {R"({"now":1,"seconds":[[1,2,3,4]]})", "invalid length 4, expected a tuple of size 3"},
      {R"({"now":1,"seconds":[[1,4294967296,0]]})", "expected u32"},
      {R"({"now":1,"seconds":[[1,2,-1]]})", "expected u32"},
      {R"({"now":1,"seconds":[],"commands":[[1,2,true]]})", "expected a string"},
      {R"({"now":1,"seconds":[],"commands":[[1,"ana","yes"]]})", "expected a boolean"},
      {R"({"now":1,"seconds":[],"commands":[[1,"ana"]]})", "invalid length 2"},
      {R"({"now":1,"now":2,"seconds":[]})", "duplicate field `now`"},
      {R"([1,2,3])", "expected struct Counts"},
      {R"({"now":1,"seconds":[[0,900000,0],[0,900000,0]]})", "too many messages"},
      {R"({"now":1,"seconds":[[0,4294967295,0]]})", "too many messages"},
      {"not json", ""},
      {"", ""},
  };
  for (const auto& b : bad) {
    auto counts = decode_counts(b.body);
    ASSERT_FALSE(counts) << b.body;
    // Only a part of the error is compared, since the decoder may put more text around it.
    EXPECT_NE(counts.error().find(b.error), std::string::npos) << b.body << " gave " << counts.error();
  }
}

TEST(KickRelay, AddressAndHeaderValue) {
  EXPECT_EQ(kick_relay_address("https://relay.example.com", "ab"), "https://relay.example.com/kick/chat/ab");
  // Slashes at the end of the base address are all dropped, so the path is never joined with a
  // double slash.
  EXPECT_EQ(kick_relay_address("https://relay.example.com///", "ab"), "https://relay.example.com/kick/chat/ab");
  EXPECT_TRUE(is_valid_header_value("0123456789abcdef"));
  EXPECT_TRUE(is_valid_header_value("a\tb"));
  // A line break in a header value would end that header and let the rest be read as a header of
  // its own. A tab is the one control character accepted here.
  EXPECT_FALSE(is_valid_header_value("abc\r\nx-evil: 1"));
  EXPECT_FALSE(is_valid_header_value("abc\n"));
  EXPECT_FALSE(is_valid_header_value(std::string("a\0b", 3)));
  EXPECT_FALSE(is_valid_header_value("a\x7f"));
}

// The argument is the number of failures in a row. The wait starts at 2 and doubles: three
// failures give 16, and four would give 32 but are held at 30.
TEST(KickRelay, WaitAfterFailuresDoublesUpToThirtySeconds) {
  std::vector<long> waits;
  for (std::uint32_t f = 0; f <= 6; ++f) waits.push_back(kick_poll_wait(f).count());
  EXPECT_EQ(waits, (std::vector<long>{2, 4, 8, 16, 30, 30, 30}));
  // Doubling four billion times would overflow long before the end, so the count has to be limited
  // before the wait is worked out.
  EXPECT_EQ(kick_poll_wait(4'000'000'000u).count(), 30);
}

// A scripted relay: each poll takes the next reply; the log records votes,
// chat events and pauses in the order they happen.
struct Script {
  std::deque<std::expected<HttpResponse, std::string>> replies;
  std::vector<HttpRequest> requests;
  std::vector<std::string> log;
  std::vector<std::string> lines;
  std::atomic<bool> chat_live{false};
  std::atomic<bool> stop{false};
  // What the chat sink answers; false stands for an analyser that takes no more events.
  bool analyser_open = true;
  // chat_live as it was at each pause. Its final value alone would not show when it went up or
  // down between polls.
  std::vector<bool> live_at_wait;

  static std::expected<HttpResponse, std::string> ok(std::string body) {
    HttpResponse r;
    r.status = 200;
    r.body = std::move(body);
    return r;
  }
  static std::expected<HttpResponse, std::string> status(long code) {
    HttpResponse r;
    r.status = code;
    return r;
  }

  // run_kick_chat returns only when the source has ended, so the callbacks may hold this and the
  // locals by reference. The default address ends in a slash, so the expected URLs also cover its
  // removal.
  void run(KickChatSource source = {"https://relay.test/", "canal", "k3y"}) {
    ChatSink sink;
    sink.vote = [this](const std::string& user, bool privileged) {
      log.push_back(fmt::format("vote {} {}", user, privileged));
    };
    sink.chat = [this](bool hype) {
      log.push_back(hype ? "chat hype" : "chat");
      return analyser_open;
    };
    KickChatDeps deps;
    deps.send = [this](const HttpRequest& request) -> std::expected<HttpResponse, std::string> {
      requests.push_back(request);
      if (replies.empty()) {
        // The stop flag alone does not end the run here: the error still counts as a failed poll,
        // so one more wait is logged before sleep returns false.
        stop = true;  // the session ends once the script is done
        return std::unexpected(std::string("script over"));
      }
      auto next = replies.front();
      replies.pop_front();
      return next;
    };
    deps.sleep = [this](std::chrono::milliseconds d) {
      // Logged in whole seconds, to match the waits given by kick_poll_wait.
      log.push_back(fmt::format("wait {}", d.count() / 1000));
      live_at_wait.push_back(chat_live.load());
      return !stop.load();
    };
    deps.report = [this](std::string_view line) { lines.emplace_back(line); };
    run_kick_chat(source, sink, chat_live, stop, deps);
  }
};

// The first reply has 3 messages and a command, yet only its now is used. In the second, [1,5,2]
// gives 2 hype events and 3 plain ones, [2,0,0] gives none, and [3,2,9] gives 2 hype events
// because hype is capped by the messages. Both votes come before any chat, even though they belong
// to different rows.
TEST(KickRelay, FirstReplyOnlySetsTheStartAndVotesComeBeforeChat) {
  Script s;
  s.replies = {
      Script::ok(R"({"now":10,"seconds":[[1,3,3]],"commands":[[1,"ana",true]]})"),
      Script::ok(R"({"now":20,"seconds":[[1,5,2],[2,0,0],[3,2,9]],"commands":[[1,"ana",false],[2,"mod",true]]})"),
      Script::ok(R"({"now":30,"seconds":[[4,1,0]]})"),
  };
  s.run();
  EXPECT_EQ(s.log,
            (std::vector<std::string>{"wait 2",  // first reply: nothing delivered
                                      "vote ana false", "vote mod true", "chat hype", "chat hype", "chat", "chat",
                                      "chat", "chat hype", "chat hype",  // hype above the count: every event is hype
                                      "wait 2", "chat", "wait 2",
                                      "wait 4"}));  // the script's end is a failed poll, then the stop ends it
  ASSERT_GE(s.requests.size(), 3u);
  // since carries the now of the last good reply, starting from 0, so the relay can answer with
  // only what is newer.
  EXPECT_EQ(s.requests[0].url, "https://relay.test/kick/chat/canal?since=0");
  EXPECT_EQ(s.requests[1].url, "https://relay.test/kick/chat/canal?since=10");
  EXPECT_EQ(s.requests[2].url, "https://relay.test/kick/chat/canal?since=20");
  EXPECT_EQ(s.requests[0].headers, (std::vector<std::pair<std::string, std::string>>{{"x-kestravo-key", "k3y"}}));
  EXPECT_EQ(s.requests[0].timeout, std::chrono::milliseconds(10'000));
  EXPECT_FALSE(s.chat_live.load());
}

// A now of 0 leaves the start unset, so the two messages of the second reply are not delivered
// either. Four failures of different kinds then share one count and wait 4, 8, 16 and 30; a good
// reply resets it to 2. The 404 ends the source without a further wait.
TEST(KickRelay, FailuresBackOffAndReportAndA404EndsTheSource) {
  Script s;
  s.replies = {
      Script::ok(R"({"now":0,"seconds":[]})"),  // now 0: the next reply is again only a start
      Script::ok(R"({"now":5,"seconds":[[1,2,0]]})"),
      std::unexpected(std::string("Connection refused")),
      Script::status(500),
      Script::ok(R"({"now":6})"),
      Script::status(599),
      Script::ok(R"({"now":7,"seconds":[[1,1,1]]})"),
      Script::status(404),
  };
  s.run();
  EXPECT_EQ(s.log, (std::vector<std::string>{"wait 2", "wait 2", "wait 4", "wait 8", "wait 16", "wait 30", "chat hype",
                                             "wait 2"}));
  // The flag drops with the first failure and stays down until a reply decodes again; a reply that
  // arrives but can't be decoded counts as a failure.
  EXPECT_EQ(s.live_at_wait, (std::vector<bool>{true, true, false, false, false, false, true}));
  EXPECT_EQ(s.lines, (std::vector<std::string>{
                         "kick relay: Connection refused",
                         "kick relay: 500 Internal Server Error",
                         "kick relay: bad response: missing field `seconds`",
                         "kick relay: 599 <unknown status code>",
                         "kick relay: channel canal not found",
                     }));
  EXPECT_EQ(s.requests.size(), 8u);  // nothing after the 404
  EXPECT_FALSE(s.chat_live.load());
}

// Three messages are due, but the first refusal stops the row: one chat event, no wait after it,
// and the third reply is never asked for.
TEST(KickRelay, ARefusedChatEventEndsTheSourceAtOnce) {
  Script s;
  s.analyser_open = false;
  s.replies = {Script::ok(R"({"now":1,"seconds":[]})"), Script::ok(R"({"now":2,"seconds":[[1,3,0]]})"),
               Script::ok(R"({"now":3,"seconds":[]})")};
  s.run();
  EXPECT_EQ(s.log, (std::vector<std::string>{"wait 2", "chat"}));
  EXPECT_EQ(s.requests.size(), 2u);
  EXPECT_TRUE(s.chat_live.load());  // left as it was
}

TEST(KickRelay, AKeyThatCouldInjectHeadersIsNeverSent) {
  Script s;
  s.replies = {Script::ok(R"({"now":1,"seconds":[]})")};
  KickChatSource source{"https://relay.test", "canal", "abc\r\nx-other: 1"};
  // Stop after the third back-off.
  int waits = 0;
  // The members are given in order: vote, chat, and a last one left empty.
  ChatSink sink{[](const std::string&, bool) {}, [](bool) { return true; }, {}};
  // Script::run would not end here: it sets stop only when send is called with no replies left,
  // and this key keeps send from being called at all. The sleep below ends the run by count
  // instead.
  KickChatDeps deps;
  deps.send = [&](const HttpRequest& r) -> std::expected<HttpResponse, std::string> {
    s.requests.push_back(r);
    return Script::ok("{}");
  };
  deps.sleep = [&](std::chrono::milliseconds d) {
    s.log.push_back(fmt::format("wait {}", d.count() / 1000));
    return ++waits < 3;
  };
  deps.report = [&](std::string_view line) { s.lines.emplace_back(line); };
  run_kick_chat(source, sink, s.chat_live, s.stop, deps);
  EXPECT_TRUE(s.requests.empty());
  // A refused key is treated like any failed poll, so the waits grow in the same way and each
  // round reports its line.
  EXPECT_EQ(s.log, (std::vector<std::string>{"wait 4", "wait 8", "wait 16"}));
  ASSERT_EQ(s.lines.size(), 3u);
  EXPECT_EQ(s.lines[0], "kick relay: invalid relay key: not a valid header value");
}

TEST(KickRelay, EndsOnceItsSessionHasStopped) {
  // Decoded replies without chat would otherwise keep it polling for ever.
  Script s;
  s.replies = {Script::ok(R"({"now":1,"seconds":[]})"), Script::ok(R"({"now":2,"seconds":[]})"),
               Script::ok(R"({"now":3,"seconds":[]})")};
  ChatSink sink{[](const std::string&, bool) {}, [](bool) { return true; }, {}};
  KickChatDeps deps;
  int polls = 0;
  deps.send = [&](const HttpRequest&) -> std::expected<HttpResponse, std::string> {
    // The stop comes while the second poll is under way, and that poll still gets its reply. The
    // third scripted reply is there so that one poll too many would show in the count.
    if (++polls == 2) s.stop = true;
    auto next = s.replies.front();
    s.replies.pop_front();
    return next;
  };
  deps.sleep = [&](std::chrono::milliseconds) { return !s.stop.load(); };
  run_kick_chat({"https://relay.test", "canal", "k"}, sink, s.chat_live, s.stop, deps);
  EXPECT_EQ(polls, 2);
  // Ending through a stop clears the flag, unlike ending through a refused chat event, which
  // leaves it set.
  EXPECT_FALSE(s.chat_live.load());
}

}  // namespace
}  // namespace kv
