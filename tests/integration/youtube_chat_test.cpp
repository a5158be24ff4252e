// The YouTube live-chat source against a loopback API, with the application's
// own account, token cache, endpoint table and HTTP client.
#include "desktop/chat/youtube_chat.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "desktop/app_state.h"
#include "desktop/publishing/youtube_token.h"
#include "desktop/secrets/secret_store.h"
#include "engine/chat/chat_handles.h"
#include "fakes/fake_youtube_api.h"
#include "support/fake_tools.h"
#include "support/temp_home.h"
#include "support/wait_until.h"

namespace kv {
namespace {

using namespace std::chrono_literals;

// Each item must already be a JSON object; they are joined with commas, so no items gives an empty
// array. The doubled braces are fmt's escape for literal ones. The polling interval is fixed at
// 2000 ms, well under the 15 s the source waits between pages.
std::string page(const std::string& token, const std::vector<std::string>& items) {
  std::string list;
  for (const auto& item : items) list += (list.empty() ? "" : ",") + item;
  return fmt::format(R"({{"nextPageToken":"{}","pollingIntervalMillis":2000,"items":[{}]}})", token, list);
}

// A time such as "12:00:01" becomes 2024-05-01T12:00:01.000Z. The text goes in without JSON
// escaping, so it must hold no quotes or backslashes. fmt prints the bool as true or false, which
// is valid JSON as it stands.
std::string item(const char* time, const char* text, const char* channel, bool owner = false) {
  return fmt::format(R"({{"snippet":{{"publishedAt":"2024-05-01T{}.000Z","displayMessage":"{}"}},)"
                     R"("authorDetails":{{"channelId":"{}","isChatOwner":{}}}}})",
                     time, text, channel, owner);
}

// A session's chat parts, the connected account and the API at loopback.
struct ChatSetup {
  // Members are built in this order and later ones use earlier ones: the API gives its URL to the
  // environment variable, the home gives the clips folder to the state, and the channel gives its
  // sender to the handles. Keep the order when adding a member.
  test::TempHome home;
  test::FakeYouTubeApi api;
  test::ScopedEnv api_url{"KESTRAVO_YOUTUBE_API_URL", api.url()};
  AppState state{Settings{}, home.clips_dir()};
  AnalyserChannel channel = make_analyser_channel();
  ChatHandles handles{channel.sender, std::make_shared<std::atomic<bool>>(false),
                      std::make_shared<std::atomic<bool>>(false), std::make_shared<ClipVote>()};

  // The token is stored with an hour to live, so a test gets it from the cache and no renewal
  // takes place. EXPECT is used because gtest's ASSERT macros return from the function and do not
  // compile in a constructor.
  ChatSetup() {
    EXPECT_TRUE(secret_set("youtube", R"({"channel":"Mi canal","refresh_token":"r-1"})"));
    store_youtube_token(state, "tok-1", 3600);
  }

  // Reads up to n chat events and keeps their hype flags in order of arrival. It gives up after 2
  // s without an event, so a missing message shows as a shorter vector in the comparison and not
  // as a hang.
  std::vector<bool> events(std::size_t n) {
    std::vector<bool> hype;
    while (hype.size() < n) {
      auto got = channel.receiver.receive(2s);
      if (got.status != AnalyserReceiver::Status::event) break;
      hype.push_back(std::get<ChatEvent>(got.event).hype);
    }
    return hype;
  }
};

TEST(YouTubeChatApi, FirstPageDroppedLaterPagesDeliveredAndA401EndsIt) {
  ChatSetup s;
  // The owner's clip command is already in the chat: never a vote.
  s.api.push_page(200, page("P1", {item("11:59:00", "!clip", "UCowner", true)}));
  // The messages lie 1 s and 2 s apart; those gaps come back as pauses in the expectations below.
  s.api.push_page(200, page("P2", {item("12:00:00", "hola", "UCa"), item("12:00:01", "jajaja", "UCb"),
                                   item("12:00:03", "!clip", "UCc")}));
  // This reply is what lets the call below return: the task runs on the test's own thread, the
  // stop flag is never set and the replaced sleep never asks it to end.
  s.api.push_page(401, R"({"error":{"code":401,"message":"Request had invalid authentication credentials."}})");

  YouTubeChatDeps deps = app_youtube_chat_deps(s.state, s.handles.stop);
  std::vector<long> pauses;
  std::vector<std::string> lines;
  // Records each wait and returns at once, so about 30 s of pacing takes no real time.
  deps.sleep = [&](std::chrono::milliseconds d) {
    pauses.push_back(d.count());
    return true;
  };
  // The view is copied into a string, since it need not outlive the call.
  deps.report = [&](std::string_view line) { lines.emplace_back(line); };
  youtube_chat_task("https://www.youtube.com/watch?v=abcdefghijk", session_chat_sink(s.handles), *s.handles.chat_live,
                    *s.handles.stop, deps);

  EXPECT_EQ(lines,
            (std::vector<std::string>{"youtube chat: La sesión de YouTube caducó. Vuelve a conectar la cuenta."}));
  // 15000 follows the first page. The second page is then played out at the pace it was written:
  // 1000 from "hola" to "jajaja", 2000 from there to "!clip", and 12000 to fill up the same 15 s
  // before the next request.
  EXPECT_EQ(pauses, (std::vector<long>{15000, 1000, 2000, 12000}));
  // All three events come from the second page: "hola" is plain chat, the laugh and the clip
  // command count as hype.
  EXPECT_EQ(s.events(3), (std::vector<bool>{false, true, true}));
  EXPECT_FALSE(take_clip_trigger(*s.handles.vote));  // one viewer's vote of three
  EXPECT_FALSE(s.handles.chat_live->load());

  auto requests = s.api.requests();
  ASSERT_EQ(requests.size(), 4u);  // details and three pages; no second try after the 401
  EXPECT_EQ(requests[0].path, "/youtube/v3/videos");
  EXPECT_EQ(requests[0].params,
            (std::multimap<std::string, std::string>{{"id", "abcdefghijk"}, {"part", "liveStreamingDetails"}}));
  // The first chat request carries no pageToken; the whole map is compared, so an extra parameter
  // would fail here.
  EXPECT_EQ(requests[1].params,
            (std::multimap<std::string, std::string>{
                {"liveChatId", "CHAT"}, {"maxResults", "2000"}, {"part", "snippet,authorDetails"}}));
  // Each page's token goes into the request after it, so the last request asks for what follows
  // the second page.
  EXPECT_EQ(requests[3].params.find("pageToken")->second, "P2");
  for (const auto& r : requests) EXPECT_EQ(r.authorization, "Bearer tok-1");
}

TEST(YouTubeChatApi, AStoppedSessionSpendsNoFurtherRequest) {
  ChatSetup s;
  s.api.push_page(200, page("P1", {}));
  // Here the source runs in the background with its real sleep, so the stop has to reach it in the
  // middle of a 15 s wait; the 10 s limit below is shorter than that wait on purpose of the check.
  start_youtube_chat("https://youtu.be/abcdefghijk", s.handles, app_youtube_chat_deps(s.state, s.handles.stop));
  // The source waits 15 s after the first page; the session stops meanwhile.
  ASSERT_TRUE(test::wait_until([&] { return s.handles.chat_live->load(); }, 10s));  // the first page has been read
  // The video details and the first page.
  ASSERT_EQ(s.api.requests().size(), 2u);
  s.handles.stop->store(true);
  // The source has ended once it has let go of the session's handles; from
  // then on no request can come.
  ASSERT_TRUE(test::wait_until([&] { return s.handles.chat_live.use_count() == 1; }, 10s));
  EXPECT_FALSE(s.handles.chat_live->load());
  EXPECT_EQ(s.api.requests().size(), 2u);
}

TEST(YouTubeChatApi, WithoutAnAccountNothingIsAsked) {
  test::TempHome home;
  test::FakeYouTubeApi api;
  // Points the API at the fake, so that a request sent by mistake would be counted there.
  test::ScopedEnv api_url("KESTRAVO_YOUTUBE_API_URL", api.url());
  AppState state{Settings{}, home.clips_dir()};
  ASSERT_TRUE(secret_set("youtube", ""));  // removed: reads as absent
  std::atomic<bool> live{false}, stop{false};
  std::vector<std::string> lines;
  YouTubeChatDeps deps = app_youtube_chat_deps(state, std::make_shared<std::atomic<bool>>(false));
  deps.report = [&](std::string_view line) { lines.emplace_back(line); };
  ChatSink sink{{}, {}, [](const std::string&, std::string_view, bool) { return true; }};
  youtube_chat_task("https://www.youtube.com/watch?v=abcdefghijk", sink, live, stop, deps);
  EXPECT_TRUE(lines.empty());
  EXPECT_TRUE(api.requests().empty());
}

// The cases cover one id with a line end, one with spaces and CRLF around it, two ids, an error
// text and no output. Only a single id that stands alone after trimming is accepted.
TEST(YouTubeVideoIdJob, AsksYtDlpOnlyWithoutAMarker) {
  test::TempDir dir;
  const auto log = dir.path() / "calls";
  struct Case {
    std::string printed;
    std::optional<std::string> id;
  };
  for (const auto& c : std::vector<Case>{{"abcdefghijk\n", "abcdefghijk"},
                                         {"  abcdefghijk  \r\n", "abcdefghijk"},
                                         {"abcdefghijk\nbcdefghijkl\n", std::nullopt},
                                         {"ERROR: no live", std::nullopt},
                                         {"", std::nullopt}}) {
    auto printer = test::write_script(dir.path() / "printer", test::printing_script(c.printed));
    // The logging script records its arguments and hands over to the printer. The log file is
    // shared by all rounds, which is why five calls are expected after the loop.
    test::FakeTool ytdlp("yt-dlp", test::logging_script(log, printer));
    EXPECT_EQ(youtube_video_id_job("https://www.youtube.com/@canal/live"), c.id) << c.printed;
  }
  auto calls = test::logged_calls(log);
  ASSERT_EQ(calls.size(), 5u);
  // The "--" ends the options, so whatever follows is taken as a link even if it begins with a
  // dash.
  EXPECT_EQ(calls[0], (std::vector<std::string>{"--quiet", "--no-warnings", "--print", "id", "--",
                                                "https://www.youtube.com/@canal/live"}));

  // A link with a marker never runs the tool, even when its id is unusable.
  test::FakeTool ytdlp("yt-dlp", test::logging_script(log, std::nullopt));
  // This id has 10 characters where 11 are needed; the next one has 11 and is taken straight from
  // the link.
  EXPECT_EQ(youtube_video_id_job("https://youtu.be/abcdefghij"), std::nullopt);
  EXPECT_EQ(youtube_video_id_job("https://youtu.be/abcdefghijk"), "abcdefghijk");
  EXPECT_EQ(test::logged_calls(log).size(), 5u);
}

}  // namespace
}  // namespace kv
