// YouTube publish against the loopback fake: the bytes and metadata that
// reach the service, the checks that send nothing, where the token may go,
// and failures that lose nothing.
#include "desktop/publishing/youtube_publish.h"

#include <fstream>
#include <future>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include "desktop/publishing/youtube_token.h"
#include "desktop/secrets/secret_store.h"
#include "engine/base/unique_fd.h"
#include "fakes/cutting_service.h"
#include "support/publishing_env.h"

namespace kv {
namespace {

using namespace std::chrono_literals;

// Returns the digest in lowercase hex, two digits for each byte (0x0a gives "0a"), the form in
// which the fake reports the body it received. The whole file is read into memory.
std::string file_sha256(const std::filesystem::path& file) {
  const std::string bytes = test::read_file(file);
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  std::string out;
  for (unsigned char b : digest) out += fmt::format("{:02x}", b);
  return out;
}

// A request that passes every check, for tests about what happens on the wire. The spaces around
// the title are trimmed by the publish call.
PublishRequest request_for(const std::filesystem::path& clip) {
  return PublishRequest{clip.string(), "  Mi clip  ", "Una descripción", "public", std::nullopt};
}

TEST(YouTubePublish, SendsTheFileAsOneBodyWithExactMetadata) {
  struct Case {
    const char* name;
    std::string title, description, privacy;
    std::optional<std::string> publish_at;
    // Compared as text with the body sent, so the order of the keys matters too.
    std::string metadata;
  };
  // The title limit counts characters, not bytes: 100 of these pass although they take 400 bytes.
  const std::string emoji_title = [] {
    std::string t;
    for (int i = 0; i < 100; ++i) t += "\xF0\x9F\x8E\xAC";  // 100 characters, 400 bytes
    return t;
  }();
  // The first case asks for "public" with a date and must be sent as "private" with publishAt,
  // since YouTube only schedules private videos. The other two sit exactly on the limits of 5000
  // and 100 characters.
  const Case cases[] = {
      {"scheduled: forced private", "  Mi clip  ", "d", "public", "2025-07-01T18:00:00.000Z",
       R"({"snippet":{"title":"Mi clip","description":"d","categoryId":"24"},)"
       R"("status":{"privacyStatus":"private","selfDeclaredMadeForKids":false,"publishAt":"2025-07-01T18:00:00.000Z"}})"},
      {"unlisted, 5000-character description", "T", std::string(5000, 'x'), "unlisted", std::nullopt,
       R"({"snippet":{"title":"T","description":")" + std::string(5000, 'x') +
           R"(","categoryId":"24"},"status":{"privacyStatus":"unlisted","selfDeclaredMadeForKids":false}})"},
      {"100 emoji", emoji_title, "", "private", std::nullopt,
       R"({"snippet":{"title":")" + emoji_title +
           R"(","description":"","categoryId":"24"},"status":{"privacyStatus":"private","selfDeclaredMadeForKids":false}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new environment for each case keeps the fake's request lists down to that case, so the
    // counts of one below hold.
    test::PublishingEnv env;
    env.connect_youtube("ya29.live");
    // 307207 bytes: not a round number of KiB, so losing a partial last block would change both
    // the size and the hash.
    const auto clip = env.clip("clip_1.mp4", 300 * 1024 + 7);
    auto result = youtube_publish(*env.state, {clip.string(), c.title, c.description, c.privacy, c.publish_at});
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->video_id, "VIDEO1");
    EXPECT_EQ(result->url, "https://youtu.be/VIDEO1");
    // Checks the JSON form with a fixed duration, as the real one differs from run to run.
    EXPECT_EQ(write_youtube_publish_result({"VIDEO1", "https://youtu.be/VIDEO1", 12}),
              R"({"videoId":"VIDEO1","url":"https://youtu.be/VIDEO1","tookMs":12})");

    // An upload takes two requests. This first one carries only the metadata and announces the
    // type and length of the video; its answer names the place for the bytes.
    auto opens = env.fake.requests_to("POST /upload/youtube/v3/videos");
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].param("uploadType"), "resumable");
    EXPECT_EQ(opens[0].param("part"), "snippet,status");
    EXPECT_EQ(opens[0].authorization, "Bearer ya29.live");
    EXPECT_EQ(opens[0].header("X-Upload-Content-Type"), "video/mp4");
    EXPECT_EQ(opens[0].header("X-Upload-Content-Length"), std::to_string(300 * 1024 + 7));
    EXPECT_EQ(opens[0].header("Content-Type"), "application/json");
    EXPECT_EQ(opens[0].body, c.metadata);

    // The file goes out in a single PUT, not in chunks, and with the same token.
    auto puts = env.fake.requests_to("PUT /upload/session");
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts[0].body_size, 300u * 1024 + 7);
    EXPECT_EQ(puts[0].body_sha256, file_sha256(clip));
    EXPECT_EQ(puts[0].authorization, "Bearer ya29.live");
    EXPECT_EQ(puts[0].header("Content-Type"), "video/mp4");
  }
}

TEST(YouTubePublish, FailedChecksSendNothingAndReadNothing) {
  test::PublishingEnv env;
  env.connect_youtube();
  const auto clip = env.clip("clip_1.mp4", 1000);
  // The file exists, so only its place can be the reason for the refusal.
  const auto outside = env.home.path() / "outside.mp4";
  test::write_file(outside, "x");
  struct Case {
    PublishRequest request;
    std::string error;
  };
  const std::string ok = clip.string();
  // The order of the checks shows in the cases with several errors: the missing clip also has an
  // empty title and a bad privacy, yet the file is reported; "a<b" with "c>d" reports the title.
  // Lengths are one over the limit (101 and 5001), "Public" shows that case matters, and the dates
  // lack the milliseconds or start with a letter.
  const Case cases[] = {
      {{outside.string(), "T", "", "public", {}}, "Ruta fuera de la carpeta de clips"},
      {{(env.home.clips_dir() / "gone.mp4").string(), "", "", "x", {}}, "El clip ya no existe"},
      {{ok, "   ", "", "public", {}}, "El título debe tener de 1 a 100 caracteres y sin < >"},
      {{ok, std::string(101, 'a'), "", "public", {}}, "El título debe tener de 1 a 100 caracteres y sin < >"},
      {{ok, "a<b", "c>d", "public", {}}, "El título debe tener de 1 a 100 caracteres y sin < >"},
      {{ok, "T", std::string(5001, 'x'), "public", {}}, "La descripción admite hasta 5000 caracteres y sin < >"},
      {{ok, "T", "a > b", "public", {}}, "La descripción admite hasta 5000 caracteres y sin < >"},
      {{ok, "T", "", "Public", {}}, "Privacidad no válida"},
      {{ok, "T", "", "public", "2025-07-01T18:00:00Z"}, "Fecha de publicación no válida"},
      {{ok, "T", "", "public", "x025-07-01T18:00:00.000Z"}, "Fecha de publicación no válida"},
  };
  for (const Case& c : cases) {
    auto result = youtube_publish(*env.state, c.request);
    ASSERT_FALSE(result) << c.error;
    EXPECT_EQ(result.error(), c.error);
  }
  // The account is connected, so the silence comes from the checks and not from a missing token.
  EXPECT_TRUE(env.fake.requests().empty());

  // An empty folder path in the clips folder passes the path check but is no file.
  std::filesystem::create_directories(env.home.clips_dir() / "folder.mp4");
  // The error comes from reading the file, with the system's own text, and still before the upload
  // is opened.
  auto folder = youtube_publish(*env.state, {(env.home.clips_dir() / "folder.mp4").string(), "T", "", "public", {}});
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "No pude leer el clip: Is a directory");
  EXPECT_TRUE(env.fake.requests().empty());
}

TEST(YouTubePublish, TheTokenGoesOnlyToTheUploadEndpointsOwnOrigin) {
  test::LoopbackHttp elsewhere;
  // Atomic because the server's handler runs on another thread than the test.
  std::atomic<int> reached{0};
  // Answers like a successful upload, so a publish that followed the foreign address would end
  // with an id and be noticed at the ASSERT_FALSE below as well as in the counter.
  elsewhere.server().Put(".*", [&](const httplib::Request&, httplib::Response& res) {
    ++reached;
    res.set_content(R"({"id":"STOLEN"})", "application/json");
  });
  elsewhere.start();
  const std::optional<std::string> locations[] = {
      std::nullopt,
      elsewhere.url() + "/upload/session",         // another port
      "https://127.0.0.1:1/upload/session",        // another scheme and port
      "http://localhost:1/upload/session",          // another host
      "https://upload.example.com/upload/session",  // another site
  };
  for (const auto& location : locations) {
    SCOPED_TRACE(location.value_or("no Location"));
    test::PublishingEnv env;
    env.connect_youtube();
    // Sets the Location given in answer to the opening POST. That POST does reach the fake in
    // every case; it is the PUT that must not follow.
    env.fake.set_upload_location(location);
    auto result = youtube_publish(*env.state, request_for(env.clip("clip_1.mp4", 1000)));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "YouTube no devolvió la URL de subida");
    EXPECT_TRUE(env.fake.requests_to("PUT /upload/session").empty());
  }
  EXPECT_EQ(reached.load(), 0);

  // A relative Location on the same origin is fine.
  test::PublishingEnv env;
  env.connect_youtube();
  // The path is resolved against the API's own origin, and its query has to survive: the PUT must
  // arrive with upload_id 7.
  env.fake.set_upload_location("/upload/session?upload_id=7");
  auto relative = youtube_publish(*env.state, request_for(env.clip("clip_1.mp4", 1000)));
  ASSERT_TRUE(relative) << relative.error();
  EXPECT_EQ(env.fake.requests_to("PUT /upload/session").at(0).param("upload_id"), "7");
}

TEST(YouTubePublish, RefusalsGiveTheirTextsAndTheNextCallWorks) {
  struct Case {
    const char* route;
    int status;
    std::string body;
    std::string error;
  };
  // The route says which of the two requests fails. The 401 and the quota refusal get texts of
  // their own, the 503 shows status and body as received, and a 200 without an id counts as a
  // failure too.
  const Case cases[] = {
      {"POST /upload/youtube/v3/videos", 401, R"({"error":{"message":"Invalid Credentials"}})",
       "La sesión de YouTube caducó. Vuelve a conectar la cuenta."},
      {"POST /upload/youtube/v3/videos", 403, R"({"error":{"message":"exceeded your quota"}})",
       "Se agotó la cuota diaria de la API de YouTube"},
      {"PUT /upload/session", 503, "<html>down</html>", "YouTube respondió 503 Service Unavailable: <html>down</html>"},
      {"PUT /upload/session", 200, R"({"kind":"youtube#video"})", "YouTube no devolvió el id del video"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    test::PublishingEnv env;
    env.connect_youtube("ya29.kept");
    const auto clip = env.clip("clip_1.mp4", 5000);
    const std::string before = file_sha256(clip);
    // Only one reply is queued. The second publish gets the fake's normal answers, so it shows
    // that nothing of the failure stays behind in the state.
    env.fake.push_reply(c.route, c.status, c.body);
    auto failed = youtube_publish(*env.state, request_for(clip));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), c.error);
    EXPECT_EQ(file_sha256(clip), before);
    // The cached token stays after a refusal, the 401 included.
    EXPECT_EQ(env.state->youtube_api.token_cache.get(), "ya29.kept");
    auto next = youtube_publish(*env.state, request_for(clip));
    EXPECT_TRUE(next) << next.error();
  }
}

TEST(YouTubePublish, AConnectionCutInTheMiddleOfTheFileFailsAndTheNextCallWorks) {
  test::PublishingEnv env;
  env.connect_youtube();
  // 8 MiB, so that there is still much to send when the connection drops.
  const auto clip = env.clip("clip_1.mp4", 8 << 20);
  const std::string before = file_sha256(clip);
  {
    test::CuttingService cutting;
    // Overrides the address only inside this block. When it ends the variable goes back to the
    // fake, and the publish after it reaches the fake because the address is looked up again for
    // that call.
    test::ScopedEnv api("KESTRAVO_YOUTUBE_API_URL", cutting.url());
    auto cut = youtube_publish(*env.state, request_for(clip));
    ASSERT_FALSE(cut);
    EXPECT_FALSE(cut.error().empty());
    EXPECT_FALSE(cut.error().starts_with("YouTube")) << cut.error();  // the transport's own text
  }
  EXPECT_EQ(file_sha256(clip), before);
  auto next = youtube_publish(*env.state, request_for(clip));
  ASSERT_TRUE(next) << next.error();
  // The hash of the whole file shows that the second upload starts from the first byte and does
  // not continue the broken one.
  EXPECT_EQ(env.fake.requests_to("PUT /upload/session").at(0).body_sha256, before);
}

// Once the whole file has gone out, a failure may leave a video on the
// channel: the text says so, so that the user looks before uploading again.
TEST(YouTubePublish, AConnectionCutAfterTheWholeFileSaysTheVideoMayBeThere) {
  test::PublishingEnv env;
  env.connect_youtube();
  const auto clip = env.clip("clip_1.mp4", 1 << 20);
  // With whole set, the service takes in the full body before it hangs up, which is what separates
  // this test from the one above.
  test::CuttingService cutting(/*whole=*/true);
  test::ScopedEnv api("KESTRAVO_YOUTUBE_API_URL", cutting.url());
  auto cut = youtube_publish(*env.state, request_for(clip));
  ASSERT_FALSE(cut);
  // The transport's error stands between the parentheses and may vary, so only the text before and
  // after it is compared.
  EXPECT_TRUE(cut.error().starts_with("YouTube recibió el video entero pero no respondió (")) << cut.error();
  EXPECT_TRUE(cut.error().ends_with("): puede que ya esté en tu canal. Míralo antes de volver a subirlo"))
      << cut.error();
}

// The answer is read before the file is looked at again: an upload YouTube
// accepted is a success even when the file changes while the answer comes;
// one it refused says that the file changed.
TEST(YouTubePublish, TheAnswerDecidesBeforeTheFileSize) {
  for (const bool accepted : {true, false}) {
    SCOPED_TRACE(accepted ? "accepted" : "refused");
    test::PublishingEnv env;
    env.connect_youtube();
    const auto clip = env.clip("clip_1.mp4", 1 << 20);
    if (!accepted) env.fake.push_reply("PUT /upload/session", 500, R"({"error":{"code":500,"message":"x"}})");
    // Holds back the answer to the PUT, which gives the test time to change the file while the
    // publish is waiting.
    env.fake.hold("PUT /upload/session");
    // The publish blocks until the answer comes, so it needs a thread of its own; the clip is
    // changed from this one.
    auto publishing = std::async(std::launch::async, [&] { return youtube_publish(*env.state, request_for(clip)); });
    // Without this wait the file could grow before the upload begins, and the publish would simply
    // send the longer file.
    ASSERT_TRUE(env.fake.wait_held("PUT /upload/session", 1));
    // The temporary stream is closed at the end of the statement, so the four extra bytes are in
    // the file before the answer is let go.
    std::ofstream(clip, std::ios::app) << "more";
    env.fake.release("PUT /upload/session");
    auto published = publishing.get();
    if (accepted) {
      ASSERT_TRUE(published) << published.error();
      EXPECT_EQ(published->video_id, "VIDEO1");
    } else {
      ASSERT_FALSE(published);
      // The reported cause is the changed file and not the 500 that was received.
      EXPECT_EQ(published.error(), "No pude leer el clip: el archivo cambió de tamaño durante la subida");
    }
  }
}

TEST(YouTubePublish, AShortLivedTokenIsRenewedAtTheNextCall) {
  test::PublishingEnv env;
  // Stores the account alone, without a token in the cache, so the first publish has to ask for
  // one.
  ASSERT_TRUE(secret_set(youtube_account_name(), R"({"channel":"Mi canal","refresh_token":"1//r"})"));
  // A lifetime of 30 s is too short to be reused: the token serves the publish it was fetched for,
  // and the second publish fetches "ya29.two".
  env.fake.push_token_reply(200, R"({"access_token":"ya29.one","expires_in":30})");
  env.fake.push_token_reply(200, R"({"access_token":"ya29.two","expires_in":3599})");
  const auto clip = env.clip("clip_1.mp4", 1000);
  ASSERT_TRUE(youtube_publish(*env.state, request_for(clip)));
  ASSERT_TRUE(youtube_publish(*env.state, request_for(clip)));
  EXPECT_EQ(env.fake.token_requests().size(), 2u);
  auto puts = env.fake.requests_to("PUT /upload/session");
  ASSERT_EQ(puts.size(), 2u);
  // The first upload still uses the short-lived token; it is not refused for its short life.
  EXPECT_EQ(puts[0].authorization, "Bearer ya29.one");
  EXPECT_EQ(puts[1].authorization, "Bearer ya29.two");
}

}  // namespace
}  // namespace kv
