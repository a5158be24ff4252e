/*
 * Checks how a YouTube live chat is read, from finding the video's id in a link to delivering each
 * message at its own moment. The first tests cover the pure steps: ids, clock times, waits,
 * decoding replies, error texts and query encoding. The later ones run youtube_chat_task as a
 * whole against Api, whose callbacks replace the network, the clock and the analyser and write
 * what happens into one log. The task looks up the live chat first and then asks for page after
 * page, until the chat goes offline, something fails, the session stops or the analyser refuses a
 * message.
 */
#include "desktop/chat/youtube_chat.h"

#include <deque>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "desktop/publishing/youtube_token.h"

namespace kv {
namespace {

using namespace std::chrono_literals;

// An id is exactly eleven characters, taken from behind a marker up to the next ? or &. has_marker
// tells a link that has a marker but a bad id from one with no marker at all, such as a channel
// page.
TEST(YouTubeVideoId, FromTheLinkMarkers) {
  struct Case {
    const char* link;
    bool has_marker;
    std::optional<std::string> id;
  };
  const std::vector<Case> cases = {
      {"https://youtu.be/abcdefghi_-?si=xyz", true, "abcdefghi_-"},
      {"https://www.youtube.com/watch?feature=share&v=ABCDEFGHIJK&t=10", true, "ABCDEFGHIJK"},
      {"https://www.youtube.com/live/abcdefghijk?si=1", true, "abcdefghijk"},
      {"https://m.youtube.com/watch?v=abcdefghijk", true, "abcdefghijk"},
      {"https://youtu.be/abcdefghij", true, std::nullopt},         // ten characters
      {"https://youtu.be/abcdefghijkl", true, std::nullopt},       // twelve
      {"https://youtu.be/", true, std::nullopt},                   // empty piece
      {"https://youtu.be/abc?v=abcdefghijk", true, std::nullopt},  // the first marker found decides
      {"https://www.youtube.com/@canal/live", false, std::nullopt},
      {"https://www.youtube.com/channel/UCabc", false, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = video_id_in_link(c.link);
    EXPECT_EQ(got.has_marker, c.has_marker) << c.link;
    EXPECT_EQ(got.id, c.id) << c.link;
  }
}

TEST(YouTubeSpreading, ClockTimesWaitsAndTargets) {
  struct Clock {
    const char* text;
    double secs;
  };
  // Only the time of day counts, in seconds: 12 * 3600 + 30.5 = 43230.5. The zone is ignored, so
  // 01:02:03+02:00 is 3723 with nothing taken off for the offset. Text that lacks a full, numeric
  // time gives 0 instead of an error.
  for (const auto& c : std::vector<Clock>{{"2024-05-01T12:00:30.5Z", 43230.5},
                                          {"2024-05-01T01:02:03+02:00", 3723},
                                          {"2024-05-01T23:59:59.999999-05:00", 86399.999999},
                                          {"2024-05-01", 0},
                                          {"2024-05-01T12:00", 0},
                                          {"2024-05-01Tab:00:00Z", 0},
                                          {"2024-05-01T12:00:Z", 0},
                                          {"", 0}})
    EXPECT_DOUBLE_EQ(youtube_clock_seconds(c.text), c.secs) << c.text;

  // 15 s is the shortest wait. The interval YouTube asks for is used only when it is longer, as
  // with 15500.
  EXPECT_EQ(youtube_poll_wait(0), 15000ms);
  EXPECT_EQ(youtube_poll_wait(5000), 15000ms);
  EXPECT_EQ(youtube_poll_wait(15500), 15500ms);
  EXPECT_EQ(youtube_poll_wait(20000), 20000ms);

  // A page spanning 60 s is compressed into a 15 s wait; 4 s keeps its spacing.
  EXPECT_EQ(spread_targets({43200, 43230, 43260}, 15), (std::vector<double>{0, 7.5, 15}));
  // The factor is wait over span, at most 1: 60 s in a 15 s wait gives 0.25, so 30 s becomes 7.5,
  // while a span of 4 s is not stretched to fill the wait.
  EXPECT_EQ(spread_targets({43200, 43204}, 15), (std::vector<double>{0, 4}));
  EXPECT_EQ(spread_targets({43200, 43200}, 15), (std::vector<double>{0, 0}));
  // Across midnight: span 0, factor 1, earlier times count 0.
  EXPECT_EQ(spread_targets({86398, 86399, 2}, 15), (std::vector<double>{0, 1, 0}));
  EXPECT_TRUE(spread_targets({}, 15).empty());
}

// An item needs a snippet with its publishedAt; a missing displayMessage or missing authorDetails
// becomes empty text and an empty author.
TEST(YouTubeReplies, MessagesPagesAreReadStrictly) {
  auto page = decode_messages(R"({
    "nextPageToken": "P2", "pollingIntervalMillis": 20000, "kind": "x",
    "items": [
      {"snippet": {"publishedAt": "2024-05-01T12:00:00Z", "displayMessage": "!clip"},
       "authorDetails": {"channelId": "UCowner", "isChatOwner": true}},
      {"snippet": {"publishedAt": "2024-05-01T12:00:01Z"}}
    ]})");
  ASSERT_TRUE(page) << page.error();
  ASSERT_EQ(page->items.size(), 2u);
  EXPECT_EQ(page->items[0].text, "!clip");
  EXPECT_TRUE(page->items[0].author.owner);
  EXPECT_EQ(page->items[1].text, "");
  EXPECT_EQ(page->items[1].author.channel_id, "");  // no authorDetails: the empty voter
  EXPECT_EQ(page->next_page_token, "P2");
  EXPECT_EQ(page->polling_interval_millis, 20000u);
  EXPECT_FALSE(page->offline);

  // These three fields may be null, which means the same as leaving them out. The items may be
  // left out too, but the first case below shows that they may not be null.
  auto nulls = decode_messages(R"({"nextPageToken":null,"pollingIntervalMillis":null,"offlineAt":null})");
  ASSERT_TRUE(nulls) << nulls.error();
  EXPECT_TRUE(nulls->items.empty());
  EXPECT_FALSE(nulls->next_page_token);
  EXPECT_FALSE(nulls->offline);
  auto offline = decode_messages(R"({"offlineAt":"2024-05-01T13:00:00Z"})");
  ASSERT_TRUE(offline);
  EXPECT_TRUE(offline->offline);

  // One reply for each way to be wrong: null where only absence is allowed, a negative or
  // fractional interval, a wrong type, a missing required field, a repeated key, a top level that
  // is no object, and text that is no JSON. One bad item fails the whole page.
  for (const char* bad : {
           R"({"items":null})",
           R"({"pollingIntervalMillis":-1})",
           R"({"pollingIntervalMillis":1.5})",
           R"({"nextPageToken":5})",
           R"({"offlineAt":true})",
           R"({"items":[{"authorDetails":{}}]})",
           R"({"items":[{"snippet":{"displayMessage":"hola"}}]})",
           R"({"items":[{"snippet":{"publishedAt":"x","displayMessage":null}}]})",
           R"({"items":[{"snippet":{"publishedAt":"x"},"authorDetails":null}]})",
           R"({"items":[{"snippet":{"publishedAt":"x"},"authorDetails":{"isChatOwner":"yes"}}]})",
           R"({"items":[],"items":[]})",
           R"({"items":[{"snippet":{"publishedAt":"x","publishedAt":"y"}}]})",
           R"([])",
           "<html>",
       })
    EXPECT_FALSE(decode_messages(bad)) << bad;
}

// Items with no details, null details or a null chat id are passed over, so the fourth of the five
// decides.
TEST(YouTubeReplies, LiveDetailsGiveTheFirstActiveChat) {
  auto id = decode_live_details(
      R"({"items":[{"id":"v"},{"liveStreamingDetails":null},{"liveStreamingDetails":{"activeLiveChatId":null}},
                   {"liveStreamingDetails":{"activeLiveChatId":"CHAT1"}},
                   {"liveStreamingDetails":{"activeLiveChatId":"CHAT2"}}]})");
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(*id, "CHAT1");
  // An empty list is a valid answer with no chat in it: the outer result holds a value and the
  // inner optional is empty. The task reports that differently from a reply it can't read.
  auto none = decode_live_details(R"({"items":[]})");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  // Unlike in a page of messages, a missing list is an error here.
  auto missing = decode_live_details(R"({"kind":"youtube#videoListResponse"})");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "missing field `items`");
  EXPECT_FALSE(decode_live_details(R"({"items":null})"));
  EXPECT_FALSE(decode_live_details(R"({"items":[{"liveStreamingDetails":{"activeLiveChatId":7}}]})"));
}

TEST(YouTubeReplies, ErrorTextsByStatusAndMessage) {
  struct Case {
    long status;
    std::string body;
    std::string text;
  };
  // A 401 gets the expired session text whatever its message says. On a 403 the word quota is
  // looked for before scope, so a message with both counts as quota. Otherwise the text shows the
  // status, its name and the best detail there is: error.message, then error_description, then the
  // body as it came, as when message is the number 5.
  const std::vector<Case> cases = {
      {401, R"({"error":{"message":"Invalid Credentials"}})",
       "La sesión de YouTube caducó. Vuelve a conectar la cuenta."},
      {403, R"({"error":{"message":"The request cannot be completed because you have exceeded your quota."}})",
       "Se agotó la cuota diaria de la API de YouTube"},
      {403, R"({"error":{"message":"Request had insufficient authentication scopes."}})",
       "Falta un permiso nuevo de YouTube: desconecta y vuelve a conectar tu canal."},
      {403, R"({"error":{"message":"Quota"}})", "YouTube respondió 403 Forbidden: Quota"},  // case counts
      {403, R"({"error":{"message":"bad scope"}})",
       "Falta un permiso nuevo de YouTube: desconecta y vuelve a conectar tu canal."},
      {403, R"({"error":{"message":"quota of this scope"}})", "Se agotó la cuota diaria de la API de YouTube"},
      {503, "<html><body>Service Unavailable</body></html>",
       "YouTube respondió 503 Service Unavailable: <html><body>Service Unavailable</body></html>"},
      {403, R"({"error":{"message":"liveChatDisabled"}})", "YouTube respondió 403 Forbidden: liveChatDisabled"},
      {400, R"({"error":"invalid_grant","error_description":"Bad Request"})",
       "YouTube respondió 400 Bad Request: Bad Request"},
      {500, R"({"error":{"message":5}})", R"(YouTube respondió 500 Internal Server Error: {"error":{"message":5}})"},
      {502, "upstream down", "YouTube respondió 502 Bad Gateway: upstream down"},
      {599, "x", "YouTube respondió 599 <unknown status code>: x"},
      {423, "x", "YouTube respondió 423 Locked: x"},
      // Bytes that are not UTF-8 are still read, as replacement characters.
      {500, "no \xFF", "YouTube respondió 500 Internal Server Error: no \xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(youtube_api_error(c.status, c.body), c.text) << c.status << " " << c.body;

  // 204 stands for a success other than 200. The body still has to be JSON, so "nope" fails
  // despite the good status.
  HttpResponse ok;
  ok.status = 204;
  ok.body = "{}";
  EXPECT_TRUE(youtube_api_response(ok));
  ok.body = "nope";
  ASSERT_FALSE(youtube_api_response(ok));
  // rfind with position 0 tests for a prefix; the rest of the text comes from the JSON parser and
  // is left open.
  EXPECT_EQ(youtube_api_response(ok).error().rfind("error decoding response body: ", 0), 0u);
}

TEST(YouTubeRequests, QueryValuesAreFormEncoded) {
  // The same encoded value appears in the messages address that the chat test expects.
  EXPECT_EQ(form_encode("snippet,authorDetails"), "snippet%2CauthorDetails");
  // Form encoding, not plain percent encoding: a space becomes +, the asterisk stays and the tilde
  // is escaped. The é is two bytes in UTF-8 and gives two escapes.
  EXPECT_EQ(form_encode("a b/\xC3\xA9*-._~"), "a+b%2F%C3%A9*-._%7E");
}

// A scripted API: replies in order; the log records requests (by page
// token), pauses and deliveries in the order they happen.
struct Api {
  // An entry can also be an error, which plays a request that never got an answer.
  std::deque<std::expected<HttpResponse, std::string>> replies;
  std::vector<HttpRequest> requests;
  std::vector<std::string> log;
  std::vector<std::string> lines;
  // The task takes both flags by reference. It clears chat_live when it ends, and the pause
  // callback sets stop to end a session midway.
  std::atomic<bool> chat_live{false};
  std::atomic<bool> stop{false};
  bool account = true;
  // Holds one of three outcomes: an id, no id, or the error of a lookup that failed.
  std::expected<std::optional<std::string>, std::string> video_id = std::optional<std::string>("abcdefghijk");
  std::expected<std::string, std::string> token = std::string("tok");
  // What the analyser answers to each delivery; false means that it takes no more.
  bool analyser_open = true;
  // Pauses are counted from 1, so the default of 0 never matches and the session runs on.
  int stop_at_sleep = 0;  // set stop during this pause (1-based)

  static std::expected<HttpResponse, std::string> reply(long status, std::string body) {
    HttpResponse r;
    r.status = status;
    r.body = std::move(body);
    return r;
  }

  // Runs the task to its end on the calling thread, so the callbacks may refer to locals such as
  // sleeps. The link does not choose the id here, because the video_id callback ignores it.
  void run(const std::string& link = "https://www.youtube.com/watch?v=abcdefghijk") {
    ChatSink sink;
    sink.message = [this](const std::string& voter, std::string_view text, bool privileged) {
      // Logged before the answer is given, so a refused message still shows in the log.
      log.push_back(fmt::format("msg {} {} {}", voter, text, privileged));
      return analyser_open;
    };
    YouTubeChatDeps deps;
    deps.has_account = [this] { return account; };
    deps.video_id = [this](const std::string&) { return video_id; };
    deps.access_token = [this] { return token; };
    deps.api_base = [] { return std::expected<std::string, std::string>("https://api.test"); };
    deps.send = [this](const HttpRequest& request) -> std::expected<HttpResponse, std::string> {
      // The request is recorded before the script is looked at, so one request too many shows in
      // the log and then ends the task with "script over".
      requests.push_back(request);
      log.push_back("request");
      if (replies.empty()) return std::unexpected(std::string("script over"));
      auto next = replies.front();
      replies.pop_front();
      return next;
    };
    int sleeps = 0;
    // No time passes: the length is only logged. The answer is false once stop is set, including
    // when this very pause sets it, and the task must then end without another request.
    deps.sleep = [this, &sleeps](std::chrono::milliseconds d) {
      log.push_back(fmt::format("sleep {}", d.count()));
      if (++sleeps == stop_at_sleep) stop = true;
      return !stop.load();
    };
    // The line is copied, because a string_view does not own its text.
    deps.report = [this](std::string_view line) { lines.emplace_back(line); };
    youtube_chat_task(link, sink, chat_live, stop, deps);
  }
};

constexpr const char* kDetails = R"({"items":[{"liveStreamingDetails":{"activeLiveChatId":"Cg0KC2FiY2RlZmdoaWpr"}}]})";

// Builds one chat item on a fixed day, so only the time of day varies. The text goes in unescaped
// and must hold no quotes.
std::string message(const char* time, const char* text, const char* channel = "UCv", bool moderator = false) {
  return fmt::format(R"({{"snippet":{{"publishedAt":"2024-05-01T{}Z","displayMessage":"{}"}},)"
                     R"("authorDetails":{{"channelId":"{}","isChatModerator":{}}}}})",
                     time, text, channel, moderator);
}

TEST(YouTubeChatSource, DropsTheFirstPageAndSpreadsLaterOnesByTheirTimes) {
  Api api;
  // Six replies: the chat lookup, then five pages. The first page carries a moderator's !clip, so
  // delivering it by mistake would show in the log. Later pages cover a long span, a short one, no
  // messages and the end of the chat.
  api.replies = {
      Api::reply(200, kDetails),
      Api::reply(200, fmt::format(R"({{"nextPageToken":"P1","pollingIntervalMillis":5000,"items":[{}]}})",
                                  message("11:59:00", "!clip", "UCmod", true))),
      Api::reply(200, fmt::format(R"({{"nextPageToken":"P2","items":[{},{},{}]}})", message("12:00:00", "a"),
                                  message("12:00:30", "b", "UCmod", true), message("12:01:00", "c"))),
      Api::reply(200, fmt::format(R"({{"pollingIntervalMillis":20000,"items":[{},{}]}})", message("12:00:00", "d"),
                                  message("12:00:04", "e"))),
      Api::reply(200, R"({"items":[]})"),
      Api::reply(200, R"({"offlineAt":"2024-05-01T13:00:00Z","items":[]})"),
  };
  api.run();
  // The wait for a page includes the pauses between its messages. The second page's messages fall
  // at 0, 7.5 and 15 s, which uses up its 15 s. The third asks for 20 s and its messages fall at 0
  // and 4, so 16 s are left to wait before the next request.
  EXPECT_EQ(api.log, (std::vector<std::string>{
                         "request", "request", "sleep 15000",  // first page: nothing delivered
                         "request", "msg UCv a false", "sleep 7500", "msg UCmod b true", "sleep 7500",
                         "msg UCv c false",  // 60 s of chat compressed into the 15 s wait
                         "request", "msg UCv d false", "sleep 4000", "msg UCv e false", "sleep 16000", "request",
                         "sleep 15000",  // an empty page waits the whole wait
                         "request",      // offline: the end
                     }));
  // Going offline is a normal end and reports nothing.
  EXPECT_TRUE(api.lines.empty());
  EXPECT_FALSE(api.chat_live.load());

  ASSERT_EQ(api.requests.size(), 6u);
  EXPECT_EQ(api.requests[0].url, "https://api.test/youtube/v3/videos?part=liveStreamingDetails&id=abcdefghijk");
  const std::string messages =
      "https://api.test/youtube/v3/liveChat/messages?liveChatId=Cg0KC2FiY2RlZmdoaWpr&part=snippet%2CauthorDetails"
      "&maxResults=2000";
  EXPECT_EQ(api.requests[1].url, messages);
  EXPECT_EQ(api.requests[2].url, messages + "&pageToken=P1");
  EXPECT_EQ(api.requests[3].url, messages + "&pageToken=P2");
  EXPECT_EQ(api.requests[4].url, messages);  // the page before had no token
  for (const auto& r : api.requests)
    EXPECT_EQ(r.headers, (std::vector<std::pair<std::string, std::string>>{{"Authorization", "Bearer tok"}}));
}

// Each case breaks one step, and the request count shows how far the task got: account, video id
// and token are settled before anything is sent, so their failures cost 0 requests.
TEST(YouTubeChatSource, EveryErrorEndsItWithOneLine) {
  struct Case {
    const char* name;
    std::function<void(Api&)> setup;
    std::optional<std::string> line;  // nothing: a quiet end
    std::size_t requests;
  };
  const std::vector<Case> cases = {
      {"no account", [](Api& a) { a.account = false; }, std::nullopt, 0},
      {"no video id", [](Api& a) { a.video_id = std::optional<std::string>(); }, "youtube chat: no video id", 0},
      {"id job failed", [](Api& a) { a.video_id = std::unexpected(std::string("task 3 panicked")); },
       "youtube chat: task 3 panicked", 0},
      {"no token", [](Api& a) { a.token = std::unexpected(std::string(kYouTubeConnectFirst)); },
       "youtube chat: Conecta tu cuenta de YouTube primero", 0},
      {"no live chat", [](Api& a) { a.replies = {Api::reply(200, R"({"items":[]})")}; },
       "youtube chat: this video has no live chat", 1},
      {"details without items", [](Api& a) { a.replies = {Api::reply(200, "{}")}; },
       "youtube chat: error decoding response body: missing field `items`", 1},
      {"expired session, no second try",
       [](Api& a) {
         // The third reply must stay unused: a second try after the 401 would raise the count to
         // 3.
         a.replies = {Api::reply(200, kDetails), Api::reply(401, "{}"), Api::reply(200, "{}")};
       },
       "youtube chat: La sesión de YouTube caducó. Vuelve a conectar la cuenta.", 2},
      {"quota", [](Api& a) { a.replies = {Api::reply(403, R"({"error":{"message":"quotaExceeded"}})")}; },
       "youtube chat: Se agotó la cuota diaria de la API de YouTube", 1},
      {"transport", [](Api& a) { a.replies = {std::unexpected(std::string("Couldn't connect to server"))}; },
       "youtube chat: Couldn't connect to server", 1},
      {"bad page",
       [](Api& a) {
         // The first page is decoded in full before its messages are dropped, so a bad item there
         // still ends the task.
         a.replies = {Api::reply(200, kDetails), Api::reply(200, R"({"items":[{}]})")};
       },
       "youtube chat: error decoding response body: missing field `snippet`", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Api api;
    c.setup(api);
    // Set beforehand, so the check below proves that the task clears the flag on each of these
    // ways out, the quiet one included.
    api.chat_live = true;
    api.run();
    EXPECT_EQ(api.lines, c.line ? std::vector<std::string>{*c.line} : std::vector<std::string>{});
    EXPECT_EQ(api.requests.size(), c.requests);
    EXPECT_FALSE(api.chat_live.load());
  }
}

TEST(YouTubeChatSource, SpendsNoRequestOnceItsSessionHasStopped) {
  Api api;
  api.stop_at_sleep = 1;  // the session stops during the first page's wait
  // The last reply is there to be left alone. If the task ignored the stopped pause it would take
  // it, and a third request would appear in the log.
  api.replies = {Api::reply(200, kDetails), Api::reply(200, R"({"items":[]})"), Api::reply(200, R"({"items":[]})")};
  api.run();
  EXPECT_EQ(api.log, (std::vector<std::string>{"request", "request", "sleep 15000"}));
  // Being stopped is no error, so nothing is reported; the same goes for the analyser's refusal
  // below.
  EXPECT_TRUE(api.lines.empty());

  Api refused;  // the analyser has ended: the first delivery ends the source
  refused.analyser_open = false;
  // The first page is the empty object, which is valid and delivers nothing, so the first message
  // offered is "a" from the second page.
  refused.replies = {
      Api::reply(200, kDetails), Api::reply(200, "{}"),
      Api::reply(200, fmt::format(R"({{"items":[{},{}]}})", message("12:00:00", "a"), message("12:00:01", "b"))),
      Api::reply(200, "{}")};
  refused.run();
  // The log ends at "a": neither the pause before "b" nor "b" itself follows, and the last reply
  // is never asked for.
  EXPECT_EQ(refused.log, (std::vector<std::string>{"request", "request", "sleep 15000", "request", "msg UCv a false"}));
  EXPECT_TRUE(refused.lines.empty());
}

}  // namespace
}  // namespace kv
