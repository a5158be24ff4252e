#include "desktop/mcp/relay_bridge.h"

#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "desktop/core/json_reader.h"
#include "desktop/core/json_writer.h"
#include "desktop/mcp/tool_catalogue.h"
#include "fakes/fake_relay.h"
#include "support/command_harness.h"
#include "support/fake_app_handle.h"
#include "support/publishing_env.h"
#include "support/temp_home.h"

using namespace std::chrono_literals;

namespace kv {
namespace {

long thread_count() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("Threads:", 0) == 0) return std::stol(line.substr(8));
  return -1;
}

// A bridge against the fake relay with a clock that only moves when the
// bridge sleeps, and every sleep recorded instead of waited.
class McpRelay : public ::testing::Test {
 protected:
  RelayBridgeOptions options(std::string relay) {
    RelayBridgeOptions o;
    o.relay_address = [relay] { return std::optional<std::string>(relay); };
    o.link_token = [this]() -> std::optional<std::string> {
      std::lock_guard lock(mutex_);
      return token_;
    };
    o.sleep = [this](std::chrono::milliseconds pause) {
      std::function<void(std::size_t)> hook;
      {
        std::lock_guard lock(mutex_);
        sleeps_.push_back(pause.count());
        clock_ += pause;
        hook = on_sleep_;
      }
      if (hook) hook(sleeps_.size());
    };
    o.now = [this] {
      std::lock_guard lock(mutex_);
      return std::chrono::steady_clock::time_point(clock_);
    };
    return o;
  }

  std::vector<long> sleeps() {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }

  // Switches the bridge off at the n-th sleep.
  void stop_at_sleep(RelayBridge& bridge, std::size_t n) {
    on_sleep_ = [this, &bridge, n](std::size_t count) {
      if (count >= n) (void)bridge.start(*state_, app_, false);
    };
  }

  static std::string requests_body(std::string_view items) { return fmt::format(R"({{"requests":[{}]}})", items); }

  test::TempHome home_;
  std::unique_ptr<AppState> state_ = test::make_test_state();
  test::FakeAppHandle app_;
  test::FakeRelay relay_;
  std::mutex mutex_;
  std::string token_ = "first-token";
  std::vector<long> sleeps_;
  std::chrono::milliseconds clock_{0};
  std::function<void(std::size_t)> on_sleep_;
};

TEST_F(McpRelay, BacksOffFromOneToSixtySecondsAndASuccessfulPollResetsIt) {
  for (int i = 0; i < 9; ++i) relay_.push_poll(500, "{}");
  relay_.push_poll(200, R"({"other":1})");          // nothing to answer: a quick empty poll pauses a second
  relay_.push_poll(200, R"({"requests":{"a":1}})");  // not an array: the same
  relay_.push_poll(503, "down");
  RelayBridge bridge(options(relay_.url() + "/"));
  stop_at_sleep(bridge, 12);
  ASSERT_TRUE(bridge.start(*state_, app_, true));
  bridge.wait_idle();
  EXPECT_EQ(sleeps(), (std::vector<long>{1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000, 1000, 1000, 1000}));
  // A trailing "/" on the address gives one "/" before "bridge", and every
  // poll carries the catalogue and the version.
  const auto polls = relay_.polls();
  ASSERT_EQ(polls.size(), 12u);
  const std::string body = R"({"tools":)" + to_compact_json(mcp_tools_list()) + R"(,"version":"0.3.6"})";
  for (const auto& poll : polls) {
    EXPECT_EQ(poll.token, "first-token");
    EXPECT_EQ(poll.body, body);
  }
  EXPECT_TRUE(relay_.replies().empty());
}

TEST_F(McpRelay, AnswersEveryRequestWithItsRidAndNullForNotifications) {
  relay_.push_poll(200, requests_body(
                            R"({"rid":7,"msg":{"jsonrpc":"2.0","method":"notifications/initialized"}},)"
                            R"({"rid":{"b":[1],"a":"x"},"msg":{"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"list_streams"}}},)"
                            R"({"msg":{"jsonrpc":"2.0","id":"p","method":"ping"}},)"
                            R"("not a request")"));
  RelayBridge bridge(options(relay_.url()));
  relay_.on_poll([&] {
    // From the second poll on, a new link is in use.
    std::lock_guard lock(mutex_);
    token_ = "second-token";
  });
  stop_at_sleep(bridge, 1);
  ASSERT_TRUE(bridge.start(*state_, app_, true));
  ASSERT_TRUE(relay_.wait_for_replies(4));
  bridge.wait_idle();
  std::vector<std::string> bodies;
  for (const auto& reply : relay_.replies()) {
    EXPECT_EQ(reply.token, "first-token");
    bodies.push_back(reply.body);
  }
  std::sort(bodies.begin(), bodies.end());
  EXPECT_EQ(bodies, (std::vector<std::string>{
                        R"({"reply":null,"rid":7})",
                        R"({"reply":null,"rid":null})",
                        R"({"reply":{"id":"p","jsonrpc":"2.0","result":{}},"rid":null})",
                        R"({"reply":{"id":5,"jsonrpc":"2.0","result":{"content":[{"text":"[]","type":"text"}]}},"rid":{"a":"x","b":[1]}})",
                    }));
  const auto polls = relay_.polls();
  ASSERT_GE(polls.size(), 2u);
  EXPECT_EQ(polls[1].token, "second-token");
}

TEST_F(McpRelay, AThousandRequestsInOnePollRunAtMostEightAtOnce) {
  std::string items;
  for (int i = 0; i < 1000; ++i)
    items += fmt::format(R"({}{{"rid":{},"msg":{{"jsonrpc":"2.0","id":{},"method":"ping"}}}})", i ? "," : "", i, i);
  relay_.push_poll(200, requests_body(items));
  relay_.set_reply_delay(2ms);
  const long threads_before = thread_count();
  RelayBridge bridge(options(relay_.url()));
  std::atomic<long> most_threads{0};
  stop_at_sleep(bridge, 1);
  ASSERT_TRUE(bridge.start(*state_, app_, true));
  while (relay_.replies().size() < 1000) {
    most_threads = std::max(most_threads.load(), thread_count());
    std::this_thread::sleep_for(5ms);
  }
  bridge.wait_idle();
  // Eight threads of their own, and the polling thread answering the
  // requests beyond them.
  EXPECT_LE(relay_.most_replies_at_once(), 9u);
  EXPECT_GE(relay_.most_replies_at_once(), 2u);  // they do run side by side
  // The bridge's threads: one poller and eight answering (the HTTP client and
  // the fake's server workers come on top).
  EXPECT_LE(most_threads.load() - threads_before, 9 + 64 + 4);
  std::vector<bool> seen(1000);
  for (const auto& reply : relay_.replies()) {
    auto value = parse_json(reply.body);
    ASSERT_TRUE(value);
    seen.at(value->find("rid")->uint_value) = true;
  }
  EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 1000);
}

// Eight tool calls that hang (their uploads held by the stand-in service)
// take every place. A ping relayed meanwhile is answered at once, and a ninth
// tool call is told that KESTRAVO is busy instead of waiting behind them.
TEST_F(McpRelay, BeyondEightRunningRequestsOneIsAnsweredAtOnceNotQueuedBehindThem) {
  test::PublishingEnv env;
  env.connect_youtube("ya29.live");
  const std::string route = "POST /upload/youtube/v3/videos";
  env.fake.hold(route);
  std::string arguments = R"({"path":)";
  append_json_string(arguments, env.clip("clip_1.mp4", 1000).string());
  arguments += R"(,"title":"T"})";
  const auto upload = [&](int id) {
    return fmt::format(
        R"({{"rid":{0},"msg":{{"jsonrpc":"2.0","id":{0},"method":"tools/call","params":{{"name":"publish_youtube","arguments":{1}}}}}}})",
        id, arguments);
  };
  std::string uploads;
  for (int id = 1; id <= 8; ++id) uploads += (id > 1 ? "," : "") + upload(id);
  relay_.push_poll(200, requests_body(uploads));
  relay_.push_poll(200, requests_body(R"({"rid":"p","msg":{"jsonrpc":"2.0","id":"p","method":"ping"}},)" + upload(9)));
  std::atomic<bool> all_held{false};
  relay_.on_poll([&] {
    // The second poll is answered once the eight uploads hang.
    if (relay_.polls().size() == 2) all_held = env.fake.wait_held(route, 8, 60s);
  });
  RelayBridge bridge(options(relay_.url()));
  stop_at_sleep(bridge, 1);
  ASSERT_TRUE(bridge.start(*env.state, app_, true));
  const bool answered = relay_.wait_for_replies(2);
  std::vector<std::string> bodies;
  for (const auto& reply : relay_.replies()) bodies.push_back(reply.body);
  env.fake.release(route);
  ASSERT_TRUE(relay_.wait_for_replies(10));
  bridge.wait_idle();

  ASSERT_TRUE(all_held);
  ASSERT_TRUE(answered);
  EXPECT_EQ(bodies, (std::vector<std::string>{
                        R"({"reply":{"id":"p","jsonrpc":"2.0","result":{}},"rid":"p"})",
                        R"({"reply":{"error":{"code":-32000,"message":"KESTRAVO está atendiendo demasiadas peticiones )"
                        R"(a la vez: vuelve a intentarlo cuando termine alguna"},"id":9,"jsonrpc":"2.0"},"rid":9})",
                    }));
  // The eight held calls then finish as usual; the ninth never ran.
  EXPECT_EQ(env.fake.requests_to(route).size(), 8u);
  std::size_t uploaded = 0;
  for (const auto& reply : relay_.replies())
    if (reply.body.find("VIDEO1") != std::string::npos) ++uploaded;
  EXPECT_EQ(uploaded, 8u);
}

TEST_F(McpRelay, APollReplyAboveEightMebibytesIsAFailedPollCutShortWhateverItsStatus) {
  const std::string pad(9 * 1024 * 1024, 'x');
  relay_.push_poll(200, R"({"requests":[{"rid":1,"msg":{"jsonrpc":"2.0","id":1,"method":"ping"}}],"pad":")" + pad +
                            R"("})");
  // Bodies without end: the bridge stops reading them at the cap, an error
  // reply as well as a success.
  relay_.push_endless_poll(200);
  relay_.push_endless_poll(503);
  RelayBridge bridge(options(relay_.url()));
  stop_at_sleep(bridge, 3);
  ASSERT_TRUE(bridge.start(*state_, app_, true));
  bridge.wait_idle();
  EXPECT_EQ(sleeps(), (std::vector<long>{1000, 2000, 4000}));  // three failures in a row
  EXPECT_TRUE(relay_.replies().empty());
  EXPECT_LT(relay_.endless_bytes_sent(), 64u * 1024 * 1024);
}

TEST_F(McpRelay, SwitchedOffDuringAPollNoFurtherPollStarts) {
  relay_.push_poll(200, R"({"requests":[]})");
  RelayBridge bridge(options(relay_.url()));
  relay_.on_poll([&] { (void)bridge.start(*state_, app_, false); });
  ASSERT_TRUE(bridge.start(*state_, app_, true));
  bridge.wait_idle();
  EXPECT_EQ(relay_.polls().size(), 1u);
  EXPECT_FALSE(bridge.polling());
}

TEST_F(McpRelay, WithoutARelayOrATokenNothingPolls) {
  RelayBridgeOptions none = options(relay_.url());
  none.relay_address = [] { return std::optional<std::string>(); };
  RelayBridge without_relay(none);
  auto refused = without_relay.start(*state_, app_, true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Esta versión de KESTRAVO no trae el servidor del conector");
  EXPECT_FALSE(without_relay.polling());

  RelayBridgeOptions tokenless = options(relay_.url());
  tokenless.link_token = [] { return std::optional<std::string>(); };
  RelayBridge without_token(tokenless);
  ASSERT_TRUE(without_token.start(*state_, app_, true));
  without_token.wait_idle();  // the thread ended by itself
  EXPECT_TRUE(relay_.polls().empty());

  // The environment's empty relay address means none configured.
  test::ScopedEnv empty("KESTRAVO_RELAY_URL", "");
  EXPECT_EQ(relay_address(), std::nullopt);
}

}  // namespace
}  // namespace kv
