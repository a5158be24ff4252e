// TikTok's replies read strictly, its error codes, the chunk plan of an
// upload and the title's UTF-16 length: pure functions, as tables.
#include <gtest/gtest.h>

#include "desktop/publishing/tiktok_api.h"
#include "desktop/publishing/tiktok_post.h"

namespace kv {
namespace {

// A complete, valid set of creator data. Some cases below find "600" in it and replace it, so that
// number must appear only once.
constexpr const char* kCreator =
    R"({"creator_nickname":"c","privacy_level_options":["PUBLIC_TO_EVERYONE"],"comment_disabled":true,)"
    R"("duet_disabled":false,"stitch_disabled":false,"max_video_post_duration_sec":600})";

// Joins the two parts as raw JSON without checking them, which lets a case pass null or an empty
// object as data.
std::string envelope(std::string_view data, std::string_view error) {
  return std::string(R"({"data":)") + std::string(data) + R"(,"error":)" + std::string(error) + "}";
}

// Runs the envelope reader and the creator reader together. The callback copies what it read into
// info, and an error from either reader comes back as the error here, so info is returned only
// after both succeeded.
std::expected<CreatorInfo, std::string> creator_reply(long status, std::string_view body) {
  CreatorInfo info;
  // The callback returns only success or an error, so the data itself has to leave through the
  // captured info.
  auto read = read_tiktok_envelope(status, body, [&](const JsonValue& data) -> std::expected<void, std::string> {
    auto got = read_creator_info(data);
    if (!got) return std::unexpected(got.error());
    info = *got;
    return {};
  });
  if (!read) return std::unexpected(read.error());
  return info;
}

// The code inside the reply decides, not the HTTP status: "ok" under 502 is still a success.
// Strictness comes first, though, so a duplicate key, even in an ignored member, or data of the
// wrong shape under an error code makes the whole reply unreadable.
TEST(TikTokEnvelope, IsReadStrictlyAndJudgedByItsCode) {
  const std::string ok = R"({"code":"ok","message":"","log_id":"x"})";
  // Builds the text expected for an unreadable reply: the status line, then the body unchanged. It
  // knows only 200 and treats any other status as 502, so a case with a new status needs a branch
  // here.
  const auto unreadable = [](long status, std::string_view body) {
    return std::string("TikTok respondió ") + (status == 200 ? "200 OK" : "502 Bad Gateway") + ": " + std::string(body);
  };
  struct Case {
    const char* name;
    long status;
    std::string body;
    std::optional<std::string> error;  // nothing: the creator information is read
  };
  // Codes are compared with case, so "Rate_limit_exceeded" gets the general text, and a missing
  // message leaves that text empty after the colon. A null message is not the same as a missing
  // one and is refused. 9223372036854775808 is one more than a signed 64-bit number can hold.
  const std::vector<Case> cases = {
      {"ok with data", 200, envelope(kCreator, ok), std::nullopt},
      {"ok on an error status", 502, envelope(kCreator, ok), std::nullopt},
      {"ok, data null", 200, envelope("null", ok), "TikTok no devolvió datos"},
      {"ok, no data", 200, R"({"error":{"code":"ok"}})", "TikTok no devolvió datos"},
      {"known code without data", 502, R"({"error":{"code":"rate_limit_exceeded","message":"slow"}})",
       "Demasiadas publicaciones seguidas. Espera un minuto."},
      {"unknown code", 200, R"({"error":{"code":"internal_error","message":"boom"}})",
       "TikTok respondió internal_error: boom"},
      {"code differing in case", 200, R"({"error":{"code":"Rate_limit_exceeded"}})",
       "TikTok respondió Rate_limit_exceeded: "},
      {"empty data under an error code", 200, envelope("{}", R"({"code":"rate_limit_exceeded"})"), "unreadable"},
      {"no error", 200, R"({"data":null})", "unreadable"},
      {"a key twice at the top", 200, R"({"error":{"code":"ok"},"data":null,"data":null})", "unreadable"},
      {"a key twice deep inside an ignored member", 200, R"({"error":{"code":"ok"},"extra":{"a":1,"a":2}})",
       "unreadable"},
      {"trailing text", 200, envelope(kCreator, ok) + " x", "unreadable"},
      {"fractional longest duration", 200,
       envelope(std::string(kCreator).replace(std::string(kCreator).find("600"), 3, "600.5"), ok), "unreadable"},
      {"longest duration beyond 64 bits", 200,
       envelope(std::string(kCreator).replace(std::string(kCreator).find("600"), 3, "9223372036854775808"), ok),
       "unreadable"},
      {"message null", 200, R"({"error":{"code":"rate_limit_exceeded","message":null}})", "unreadable"},
      {"empty body", 502, "", "unreadable"},
      {"HTML page", 502, "<html>bad gateway</html>", "unreadable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = creator_reply(c.status, c.body);
    if (!c.error) {
      ASSERT_TRUE(read) << read.error();
      EXPECT_EQ(read->privacy_level_options, std::vector<std::string>{"PUBLIC_TO_EVERYONE"});
      EXPECT_TRUE(read->comment_disabled);
      EXPECT_EQ(read->max_video_post_duration_sec, 600);
      continue;
    }
    ASSERT_FALSE(read);
    // The word "unreadable" in the table is a marker, swapped here for the text built from this
    // case's status and body.
    EXPECT_EQ(read.error(), *c.error == "unreadable" ? unreadable(c.status, c.body) : *c.error);
  }
}

TEST(TikTokEnvelope, UserInformationReplies) {
  EXPECT_EQ(read_tiktok_display_name(200, envelope(R"({"user":{"display_name":"Ana","avatar":"x"}})", R"({"code":"ok"})")),
            "Ana");
  auto expired = read_tiktok_display_name(401, R"({"error":{"code":"access_token_invalid","message":"m"}})");
  ASSERT_FALSE(expired);
  EXPECT_EQ(expired.error(), "La sesión de TikTok caducó. Vuelve a conectar la cuenta.");
  // A user without a display name is an error even under code "ok", not an empty name.
  EXPECT_FALSE(read_tiktok_display_name(200, envelope(R"({"user":{}})", R"({"code":"ok"})")));
}

// The known codes have fixed texts that drop the message, while the last row shows the general
// text, which keeps both code and message.
TEST(TikTokEnvelope, TheSixCodesHaveTheirTexts) {
  const std::pair<const char*, const char*> cases[] = {
      {"access_token_invalid", "La sesión de TikTok caducó. Vuelve a conectar la cuenta."},
      {"scope_not_authorized", "Falta un permiso de TikTok. Vuelve a conectar la cuenta."},
      {"rate_limit_exceeded", "Demasiadas publicaciones seguidas. Espera un minuto."},
      {"spam_risk_too_many_posts", "TikTok limitó las publicaciones de hoy en esta cuenta."},
      {"spam_risk_too_many_pending_share",
       "TikTok solo permite 5 borradores pendientes por día. Publica alguno desde la app de TikTok."},
      {"unaudited_client_can_only_post_to_private_accounts",
       "Mientras TikTok no apruebe la app, solo se puede publicar directo en cuentas privadas. Usa \"Borrador\" o pon "
       "tu cuenta en privado."},
      {"other", "TikTok respondió other: msg"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(tiktok_error_text(code, "msg"), text);
}

// Up to 64 MiB goes as one chunk. Above that, chunks are 32 MiB, the count is the size divided by
// 32 MiB and rounded down, and the last chunk takes the rest. 96 MiB - 1 gives 2 chunks, the last
// of 64 MiB - 1 bytes.
TEST(TikTokChunks, PlanAndRanges) {
  constexpr std::uint64_t MiB = 1 << 20;
  struct Case {
    std::uint64_t size;
    std::uint64_t chunk_size, count;
    // First and last byte of the final range, both inclusive, so a 10-byte file ends at 9.
    std::uint64_t last_first, last_last;
  };
  const Case cases[] = {
      {10, 10, 1, 0, 9},
      {64 * MiB, 64 * MiB, 1, 0, 64 * MiB - 1},
      {64 * MiB + 1, 32 * MiB, 2, 32 * MiB, 64 * MiB},
      {96 * MiB - 1, 32 * MiB, 2, 32 * MiB, 96 * MiB - 2},
      {100 * MiB, 32 * MiB, 3, 64 * MiB, 100 * MiB - 1},
      {1024 * MiB + 5, 32 * MiB, 32, 992 * MiB, 1024 * MiB + 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const ChunkPlan plan = tiktok_chunk_plan(c.size);
    EXPECT_EQ(plan.chunk_size, c.chunk_size);
    EXPECT_EQ(plan.count, c.count);
    const ByteRange last = tiktok_chunk_range(plan, c.size, plan.count - 1);
    EXPECT_EQ(last.first, c.last_first);
    EXPECT_EQ(last.last, c.last_last);
    // The ranges cover the file once, in order, none reaching 64 MiB above one range.
    std::uint64_t next = 0;
    for (std::uint64_t i = 0; i < plan.count; ++i) {
      const ByteRange r = tiktok_chunk_range(plan, c.size, i);
      EXPECT_EQ(r.first, next);
      // A lone chunk may be exactly 64 MiB, so the strict limit is checked only when there are
      // several.
      if (plan.count > 1) {
        EXPECT_LT(r.last - r.first + 1, 64 * MiB);
      }
      next = r.last + 1;
    }
    // Ending at the size shows that no byte is left over and none is read past the end.
    EXPECT_EQ(next, c.size);
  }
  // 100 MiB: 32, 32 and 36 MiB.
  const ChunkPlan hundred = tiktok_chunk_plan(100 * MiB);
  EXPECT_EQ(tiktok_chunk_range(hundred, 100 * MiB, 2).last - tiktok_chunk_range(hundred, 100 * MiB, 2).first + 1,
            36 * MiB);
}

// Each emoji lies above U+FFFF and takes two units, so 1101 of them give 2202. "ñ€" is five bytes
// of UTF-8 but two units, so neither bytes nor characters can stand in for this count.
TEST(TikTokTitle, CountsUtf16Units) {
  std::string emoji;
  for (int i = 0; i < 1101; ++i) emoji += "\xF0\x9F\x98\x80";
  EXPECT_EQ(utf16_length(emoji), 2202u);
  EXPECT_EQ(utf16_length(std::string(2200, 'a')), 2200u);
  EXPECT_EQ(utf16_length("ñ€"), 2u);
}

}  // namespace
}  // namespace kv
