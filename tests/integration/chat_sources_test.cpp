// Each kind of link starts its chat source with the session it belongs to,
// at the addresses of the endpoint table, and the source ends with the session.
#include <memory>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "desktop/publishing/youtube_token.h"
#include "desktop/secrets/secret_store.h"
#include "desktop/streams/streams.h"
#include "fakes/fake_irc_server.h"
#include "fakes/fake_relay.h"
#include "fakes/fake_youtube_api.h"
#include "support/capture_state.h"
#include "support/fake_tools.h"
#include "support/wait_until.h"

namespace kv {
namespace {

using namespace std::chrono_literals;

bool chat_live(AppState& state, std::uint32_t id) {
  for (const StreamInfo& info : list_streams(state))
    if (info.id == id) return info.chat_live;
  return false;
}

// The session's chat-live flag, watched without being held: a chat source
// holds it from the moment it is started until it has ended.
std::weak_ptr<std::atomic<bool>> chat_flag(AppState& state, std::uint32_t id) {
  std::lock_guard lock(state.streams_mutex);
  return state.streams.at(id).session.chat_live;
}

TEST(ChatSources, ATwitchLinkReadsItsChannelUntilTheSessionStops) {
  test::CaptureState cs;
  test::FakeTool ytdlp("yt-dlp", test::hanging_script(cs.tmp() / "ytdlp.pid"));
  test::FakeIrcServer irc;
  test::ScopedEnv address("KESTRAVO_TWITCH_IRC_URL", fmt::format("127.0.0.1:{}", irc.port()));
  auto started = start_stream(cs.state(), cs.app(), "https://www.twitch.tv/Canal_De_Prueba");
  ASSERT_TRUE(started) << started.error();

  auto conn = irc.accept();
  ASSERT_TRUE(conn);
  EXPECT_NE(conn->read_until("JOIN #canal_de_prueba\r\n").find("JOIN #canal_de_prueba\r\n"), std::string::npos);
  conn->send(":tmi.twitch.tv 366 justinfan1 #canal_de_prueba :End of /NAMES list\r\n");
  EXPECT_TRUE(test::wait_until([&] { return chat_live(cs.state(), started->id); }, 5s));

  stop_stream(cs.state(), started->id);  // joins the reader
  EXPECT_TRUE(conn->peer_closed(1s));
}

TEST(ChatSources, AKickLinkPollsTheRelayOnlyWhenItIsConfigured) {
  test::CaptureState cs;
  test::FakeTool ytdlp("yt-dlp", test::hanging_script(cs.tmp() / "ytdlp.pid"));
  test::FakeRelay relay;
  relay.push(200, R"({"now":5,"seconds":[]})");
  relay.push(200, R"({"now":6,"seconds":[[1,1,0]]})");
  {
    test::ScopedEnv url("KESTRAVO_RELAY_URL", relay.url());
    test::ScopedEnv key("KESTRAVO_RELAY_KEY", "");  // set but empty: not configured
    auto started = start_stream(cs.state(), cs.app(), "https://kick.com/ab");
    ASSERT_TRUE(started) << started.error();
    // Only the session holds its chat flag: no source was started, so none
    // will ever poll.
    EXPECT_EQ(chat_flag(cs.state(), started->id).use_count(), 1);
    EXPECT_TRUE(relay.requests().empty());
    stop_stream(cs.state(), started->id);
  }
  test::ScopedEnv url("KESTRAVO_RELAY_URL", relay.url());
  test::ScopedEnv key("KESTRAVO_RELAY_KEY", "f00d");
  auto started = start_stream(cs.state(), cs.app(), "https://www.kick.com/Ab");
  ASSERT_TRUE(started) << started.error();
  ASSERT_TRUE(test::wait_until([&] { return relay.requests().size() >= 2; }, 10s));
  EXPECT_TRUE(chat_live(cs.state(), started->id));
  auto first = relay.requests()[0];
  EXPECT_EQ(first.channel, "ab");
  EXPECT_EQ(first.key, "f00d");
  EXPECT_EQ(first.since, "0");
  stop_stream(cs.state(), started->id);
}

TEST(ChatSources, AYouTubeLinkReadsTheLiveChatWithTheAccountsToken) {
  test::FakeYouTubeApi api;  // outlives the state's client
  test::CaptureState cs;
  test::FakeTool ytdlp("yt-dlp", test::hanging_script(cs.tmp() / "ytdlp.pid"));
  test::ScopedEnv api_url("KESTRAVO_YOUTUBE_API_URL", api.url());
  ASSERT_TRUE(secret_set("youtube", R"({"channel":"Mi canal","refresh_token":"r-1"})"));
  store_youtube_token(cs.state(), "tok-9", 3600);
  auto started = start_stream(cs.state(), cs.app(), "https://www.youtube.com/watch?v=abcdefghijk");
  ASSERT_TRUE(started) << started.error();
  ASSERT_TRUE(test::wait_until([&] { return chat_live(cs.state(), started->id); }, 10s));
  auto requests = api.requests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[0].params.find("id")->second, "abcdefghijk");
  EXPECT_EQ(requests[1].authorization, "Bearer tok-9");
  const auto flag = chat_flag(cs.state(), started->id);
  stop_stream(cs.state(), started->id);
  // The source's pause ends with the session: it lets go of the session's
  // flag when it has ended, and it asked nothing more.
  ASSERT_TRUE(test::wait_until([&] { return flag.expired(); }, 10s));
  EXPECT_EQ(api.requests().size(), requests.size());
}

}  // namespace
}  // namespace kv
