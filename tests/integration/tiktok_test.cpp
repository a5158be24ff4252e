// TikTok against the loopback fake: the token exchange's replies, the
// creator information and status calls, and posting: the init bodies, the
// ranges read from the file, what the upload host gets and what it never
// gets.
#include <fstream>
#include <future>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include "desktop/publishing/tiktok_api.h"
#include "desktop/publishing/tiktok_post.h"
#include "desktop/publishing/tiktok_token.h"
#include "fakes/cutting_service.h"
#include "support/command_harness.h"
#include "support/fake_app_handle.h"
#include "support/publishing_env.h"

namespace kv {
namespace {

// 64 bits wide, so that sizes such as 64 * MiB + 1 = 67108865 are worked out in the type the
// ranges use.
constexpr std::uint64_t MiB = 1 << 20;

// Gives the lowercase hex SHA-256 of one span of a file, to compare with what the fake received.
// It reads at explicit offsets, at most 1 MiB at a time, so a range of 32 MiB is never held whole.
// A read that fails or meets the end of the file stops the loop early; the digest then covers
// fewer bytes and the comparison fails.
std::string range_sha256(const std::filesystem::path& file, std::uint64_t first, std::uint64_t length) {
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  std::string buffer(1 << 20, '\0');
  while (length > 0) {
    const ssize_t got = pread(fd, buffer.data(), std::min<std::uint64_t>(length, buffer.size()), static_cast<off_t>(first));
    if (got <= 0) break;
    crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(buffer.data()), static_cast<size_t>(got));
    first += static_cast<std::uint64_t>(got);
    length -= static_cast<std::uint64_t>(got);
  }
  close(fd);
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state, digest);
  std::string out;
  for (unsigned char b : digest) out += fmt::format("{:02x}", b);
  return out;
}

// The fields are path, text, mode, privacy level, then whether comments, duets and stitches are
// allowed. A draft needs only the path and the mode.
PostRequest draft(const std::filesystem::path& clip) { return {clip.string(), "", "draft", "", false, false, false}; }

TEST(TikTokTokens, RepliesOfTheTokenExchange) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string error;  // empty: accepted
  };
  // The body decides, not the status: a full token on a 400 is accepted. Among refusals,
  // invalid_grant has a text of its own, then the error description is used, and failing that the
  // body itself. Tokens are replaced by *** in each, both one found in the reply and the stored
  // one echoed back.
  const Case cases[] = {
      {"a full token on an error status", 400,
       R"({"access_token":"act.ok","expires_in":-5,"refresh_token":"rft.ok","open_id":"x"})", ""},
      {"invalid_grant", 400, R"({"error":"invalid_grant","error_description":"Refresh token is invalid"})",
       "La sesión de TikTok caducó. Vuelve a conectar la cuenta."},
      {"a description", 401, R"({"error":"invalid_client","error_description":"Client key mismatch"})",
       "TikTok no aceptó el inicio de sesión: Client key mismatch"},
      {"no refresh token: the body with its token hidden", 200,
       R"({"access_token": "act.LIVE-secret","expires_in":86400})",
       R"(TikTok no aceptó el inicio de sesión: {"access_token": "***","expires_in":86400})"},
      {"not JSON", 502, "<html>oops</html>", "TikTok no aceptó el inicio de sesión: <html>oops</html>"},
      {"an answer that echoes the refresh token sent", 400, R"({"error":"x","error_description":"bad rft.stored-0001"})",
       "TikTok no aceptó el inicio de sesión: bad ***"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new environment for each case, since an accepted reply replaces the stored refresh token
    // and the next case expects the original one.
    test::PublishingEnv env;
    ASSERT_TRUE(save_tiktok_account(tiktok_account_name(), {"Creadora", "rft.stored-0001"}));
    env.fake.push_reply("POST /v2/oauth/token/", c.status, c.body);
    auto token = tiktok_access_token(*env.state);
    if (c.error.empty()) {
      ASSERT_TRUE(token) << token.error();
      EXPECT_EQ(*token, "act.ok");
      // A negative lifetime is a lifetime of zero: the next call renews.
      EXPECT_EQ(env.state->tiktok_api.token_cache.get(), std::nullopt);
      // The refresh token from the reply has taken the place of the one that was sent, so the next
      // renewal uses the new one.
      EXPECT_EQ(load_tiktok_account()->refresh_token, "rft.ok");
    } else {
      ASSERT_FALSE(token);
      EXPECT_EQ(token.error(), c.error);
      EXPECT_EQ(load_tiktok_account()->refresh_token, "rft.stored-0001");  // the account stays
    }
    auto sent = env.fake.requests_to("POST /v2/oauth/token/");
    // One request even after a refusal: the exchange is not tried again by itself.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, fmt::format("client_key={}&client_secret={}&grant_type=refresh_token&refresh_token=rft.stored-0001",
                                        test::kTikTokClientKey, test::kTikTokClientSecret));
  }
}

TEST(TikTokTokens, WithoutAKeyNothingIsAskedButAValidTokenStillServes) {
  test::PublishingEnv env;
  env.connect_tiktok("act.valid");
  test::ScopedEnv no_key("KESTRAVO_TIKTOK_CLIENT_KEY", "");
  // A token in the cache is handed out before the developer key is looked at. Clearing the cache
  // forces a renewal, and only that needs the key.
  EXPECT_EQ(tiktok_access_token(*env.state), "act.valid");
  env.state->tiktok_api.token_cache.clear();
  EXPECT_EQ(tiktok_access_token(*env.state).error(), "TikTok aún no está configurado: falta la app de desarrollador.");
  test::FakeAppHandle app;
  // The account name comes from what is stored on this computer, so it needs neither key nor
  // request.
  EXPECT_EQ(test::invoke_command(*env.state, app, "tiktok_account").body, "\"Creadora\"");
  EXPECT_TRUE(env.fake.requests().empty());
}

TEST(TikTokCalls, CreatorInformationAndStatusThroughTheirCommands) {
  test::PublishingEnv env;
  env.connect_tiktok("act.live");
  test::FakeAppHandle app;
  auto info = test::invoke_command(*env.state, app, "tiktok_creator_info");
  ASSERT_TRUE(info.ok) << info.body;
  // The command answers in camelCase, while TikTok's own fields are in snake_case; the window
  // depends on these exact names.
  EXPECT_EQ(info.body, R"({"creatorNickname":"creadora","privacyLevelOptions":["PUBLIC_TO_EVERYONE","SELF_ONLY"],)"
                       R"("commentDisabled":false,"duetDisabled":false,"stitchDisabled":false,)"
                       R"("maxVideoPostDurationSec":600})");
  auto query = env.fake.requests_to("POST /v2/post/publish/creator_info/query/");
  ASSERT_EQ(query.size(), 1u);
  EXPECT_EQ(query[0].authorization, "Bearer act.live");
  EXPECT_EQ(query[0].header("Content-Type"), "application/json; charset=UTF-8");
  EXPECT_EQ(query[0].body, "{}");

  const std::string route = "POST /v2/post/publish/status/fetch/";
  // Queued replies are used in the order they were pushed, one for each status call below. A
  // reason is joined to the status, an empty one leaves the status alone, and a null one makes the
  // whole reply an error although it came with 200.
  env.fake.push_reply(route, 200, R"({"data":{"status":"FAILED","fail_reason":"picture_size_check_failed"},"error":{"code":"ok"}})");
  env.fake.push_reply(route, 200, R"({"data":{"status":"PUBLISH_COMPLETE","fail_reason":""},"error":{"code":"ok"}})");
  env.fake.push_reply(route, 200, R"({"data":{"status":"FAILED","fail_reason":null},"error":{"code":"ok"}})");
  EXPECT_EQ(test::invoke_command(*env.state, app, "tiktok_status", R"({"publishId":" v_1 "})").body,
            "\"FAILED: picture_size_check_failed\"");
  EXPECT_EQ(test::invoke_command(*env.state, app, "tiktok_status", R"({"publishId":"v_1"})").body,
            "\"PUBLISH_COMPLETE\"");
  auto null_reason = test::invoke_command(*env.state, app, "tiktok_status", R"({"publishId":"v_1"})");
  EXPECT_FALSE(null_reason.ok);
  EXPECT_TRUE(null_reason.body.starts_with("TikTok respondió 200 OK: ")) << null_reason.body;
  // The id goes out exactly as given, spaces included; it is not trimmed on the way.
  EXPECT_EQ(env.fake.requests_to(route).at(0).body, R"({"publish_id":" v_1 "})");
}

TEST(TikTokPost, ADraftPutsTheFileInRangesWithoutAuthorization) {
  struct Case {
    std::uint64_t size;
    bool sparse;
    std::vector<std::string> ranges;
  };
  // 64 MiB + 1 shows how the remainder is handled. The first range is 32 MiB, 33554432 bytes, and
  // the last takes all that is left, 33554433 bytes, instead of leaving a third range of a single
  // byte.
  const Case cases[] = {
      {10, false, {"bytes 0-9/10"}},
      {64 * MiB + 1, true, {"bytes 0-33554431/67108865", "bytes 33554432-67108864/67108865"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    test::PublishingEnv env;
    env.connect_tiktok("act.live");
    // The large clip is asked for as a sparse file, so that 64 MiB need not be written to disk;
    // its holes read as zeros.
    const auto clip = env.clip("clip_1.mp4", c.size, c.sparse);
    auto posted = tiktok_post(*env.state, draft(clip));
    ASSERT_TRUE(posted) << posted.error();
    EXPECT_EQ(posted->publish_id, "v_inbox_file~v2.1");
    // The time a real post takes varies, so the JSON form is checked on a result with fixed
    // values.
    EXPECT_EQ(write_tiktok_post_result({"p", 5}), R"({"publishId":"p","tookMs":5})");

    // The plan comes from the code under test, so it cannot vouch for itself: the ranges written
    // out in the table are what would show a wrong one.
    const ChunkPlan plan = tiktok_chunk_plan(c.size);
    auto init = env.fake.requests_to("POST /v2/post/publish/inbox/video/init/");
    ASSERT_EQ(init.size(), 1u);
    EXPECT_EQ(init[0].body, fmt::format(R"({{"source_info":{{"source":"FILE_UPLOAD","video_size":{},"chunk_size":{},)"
                                        R"("total_chunk_count":{}}}}})",
                                        c.size, plan.chunk_size, plan.count));
    // A draft asks for no creator information; a direct post does, because it has a privacy level
    // to check.
    EXPECT_TRUE(env.fake.requests_to("POST /v2/post/publish/creator_info/query/").empty());
    auto puts = env.fake.requests_to("PUT /tiktok/upload");
    ASSERT_EQ(puts.size(), c.ranges.size());
    for (std::size_t i = 0; i < puts.size(); ++i) {
      const ByteRange range = tiktok_chunk_range(plan, c.size, i);
      EXPECT_EQ(puts[i].header("Content-Range"), c.ranges[i]);
      EXPECT_EQ(puts[i].header("Content-Length"), std::to_string(range.last - range.first + 1));
      EXPECT_EQ(puts[i].header("Content-Type"), "video/mp4");
      // The upload address comes from the init reply, and the access token must not go there with
      // the file.
      EXPECT_EQ(puts[i].header("Authorization"), "");
      EXPECT_EQ(puts[i].body_sha256, range_sha256(clip, range.first, range.last - range.first + 1));
    }
  }
}

// The file needs two ranges and the first is refused. A single PUT means that the second was not
// sent and the first was not repeated.
TEST(TikTokPost, ARefusedRangeStopsTheRest) {
  test::PublishingEnv env;
  env.connect_tiktok();
  env.fake.push_reply("PUT /tiktok/upload", 403, "no permission");
  auto posted = tiktok_post(*env.state, draft(env.clip("clip_1.mp4", 64 * MiB + 1, true)));
  ASSERT_FALSE(posted);
  EXPECT_EQ(posted.error(), "La subida a TikTok falló (403 Forbidden): no permission");
  EXPECT_EQ(env.fake.requests_to("PUT /tiktok/upload").size(), 1u);
}

// Once the last range has gone out whole, a failure may leave the video at
// TikTok: the text says so. An earlier range cut short is the transport's
// own failure: nothing can be there yet.
TEST(TikTokPost, ACutAfterTheLastRangeSaysTheVideoMayBeThere) {
  for (const bool whole : {true, false}) {
    SCOPED_TRACE(whole ? "after the whole range" : "in the middle");
    test::PublishingEnv env;
    env.connect_tiktok();
    test::CuttingService cutting(whole);
    // The upload address is taken from the init reply, so this one sends the ranges to the cutting
    // service while the init call itself still goes to the fake.
    env.fake.push_reply("POST /v2/post/publish/inbox/video/init/", 200,
                        fmt::format(R"({{"data":{{"publish_id":"p1","upload_url":"{}/tiktok/upload"}},)"
                                    R"("error":{{"code":"ok","message":"","log_id":"l"}}}})",
                                    cutting.url()));
    auto posted = tiktok_post(*env.state, draft(env.clip("clip_1.mp4", 4 * MiB)));
    ASSERT_FALSE(posted);
    if (whole) {
      // The part in brackets is the transport's own wording, so only the text around it is
      // compared.
      EXPECT_TRUE(posted.error().starts_with("TikTok recibió el video entero pero no respondió (")) << posted.error();
      EXPECT_TRUE(posted.error().ends_with("): puede que ya esté en TikTok. Míralo antes de volver a subirlo"))
          << posted.error();
    } else {
      EXPECT_FALSE(posted.error().starts_with("TikTok")) << posted.error();
    }
  }
}

// The answer is read before the file is looked at again: a range TikTok
// accepted is taken even when the file changes while the answer comes.
TEST(TikTokPost, AnAcceptedRangeIsTakenWhateverTheFileDoesAfterwards) {
  test::PublishingEnv env;
  env.connect_tiktok();
  const auto clip = env.clip("clip_1.mp4", 10);
  // The fake keeps its answer back until release, which opens a gap between the upload and its
  // answer in which the file can be changed.
  env.fake.hold("PUT /tiktok/upload");
  // tiktok_post does not return while the answer is held, so it runs on another thread.
  auto posting = std::async(std::launch::async, [&] { return tiktok_post(*env.state, draft(clip)); });
  ASSERT_TRUE(env.fake.wait_held("PUT /tiktok/upload", 1));
  // Grows the file from 10 to 14 bytes after its range was sent. A size check made before reading
  // the answer would turn an accepted upload into a failure.
  std::ofstream(clip, std::ios::app) << "more";
  env.fake.release("PUT /tiktok/upload");
  auto posted = posting.get();
  ASSERT_TRUE(posted) << posted.error();
  EXPECT_EQ(posted->publish_id, "v_inbox_file~v2.1");
}

TEST(TikTokPost, DirectPostsCarryTheCreatorsLimits) {
  test::PublishingEnv env;
  env.connect_tiktok();
  // This creator has comments turned off, duets and stitches on, and only SELF_ONLY to choose
  // from.
  env.fake.set_default_reply(
      "POST /v2/post/publish/creator_info/query/", 200,
      R"({"data":{"creator_nickname":"c","privacy_level_options":["SELF_ONLY"],"comment_disabled":true,)"
      R"("duet_disabled":false,"stitch_disabled":false,"max_video_post_duration_sec":60},"error":{"code":"ok"}})");
  const auto clip = env.clip("clip_1.mp4", 100);
  // The title has exactly 2200 characters, the most allowed. The flags allow comments, refuse
  // duets and allow stitches.
  auto posted = tiktok_post(*env.state, {clip.string(), std::string(2200, 't'), "direct", "SELF_ONLY", true, false, true});
  ASSERT_TRUE(posted) << posted.error();
  auto init = env.fake.requests_to("POST /v2/post/publish/video/init/");
  ASSERT_EQ(init.size(), 1u);
  // Something is disabled when either side says so: comments by the creator although the request
  // allows them, duets by the request although the creator allows them. Stitches are allowed by
  // both and stay on. A file of 100 bytes goes as one chunk of its own size.
  EXPECT_EQ(init[0].body, R"({"post_info":{"title":")" + std::string(2200, 't') +
                              R"(","privacy_level":"SELF_ONLY","disable_comment":true,"disable_duet":true,)"
                              R"("disable_stitch":false,"brand_content_toggle":false,"brand_organic_toggle":false},)"
                              R"("source_info":{"source":"FILE_UPLOAD","video_size":100,"chunk_size":100,"total_chunk_count":1}})");
}

// The rows also fix the order of the checks: an empty file is reported before a wrong mode, and
// the creator is asked only once file, mode and text have passed.
TEST(TikTokPost, RefusalsBeforeAnythingIsSent) {
  test::PublishingEnv env;
  env.connect_tiktok();
  const auto clip = env.clip("clip_1.mp4", 100);
  const auto empty = env.clip("empty.mp4", 0);
  std::string emoji;
  // Each of these takes four bytes in UTF-8 and two units in UTF-16. 1101 of them are 2202 units,
  // just over the limit of 2200, although they are only 1101 code points: the limit is not counted
  // in code points.
  for (int i = 0; i < 1101; ++i) emoji += "\xF0\x9F\x98\x80";
  struct Case {
    PostRequest request;
    std::string error;
    std::size_t requests;  // what reached the fake
  };
  // The mode is matched with its case, so "Draft" is not "draft". FRIENDS costs one request
  // because the levels allowed are known only from the creator information.
  const Case cases[] = {
      {{empty.string(), "", "draft", "", false, false, false}, "No pude leer el clip: el archivo está vacío", 0},
      {{empty.string(), "", "Draft", "", false, false, false}, "No pude leer el clip: el archivo está vacío", 0},
      {{clip.string(), "", "Draft", "", false, false, false}, "Modo de publicación no válido", 0},
      {{clip.string(), emoji, "direct", "SELF_ONLY", true, true, true}, "El texto admite hasta 2200 caracteres", 0},
      {{clip.string(), "t", "direct", "FRIENDS", true, true, true}, "Elige quién puede ver el video", 1},
      {{(env.home.path() / "x.mp4").string(), "", "draft", "", false, false, false}, "El clip ya no existe", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    // The cases share one fake, so each counts only the requests it added itself.
    const std::size_t before = env.fake.requests().size();
    auto posted = tiktok_post(*env.state, c.request);
    ASSERT_FALSE(posted);
    EXPECT_EQ(posted.error(), c.error);
    EXPECT_EQ(env.fake.requests().size() - before, c.requests);
  }
  EXPECT_TRUE(env.fake.requests_to("PUT /tiktok/upload").empty());
}

}  // namespace
}  // namespace kv
