// The body length a head announces: what is read after the head depends on
// it, so a length that cannot be told for sure makes the head malformed.
#include "engine/loopback_http/http_head.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

TEST(HttpHead, ReadsTheBodyLengthOnlyWhenItIsCertain) {
  const struct Case {
    const char* lines;                    // header lines after the request line
    std::optional<std::uint64_t> length;  // nothing: malformed
  } cases[] = {
      {"", 0},
      {"Content-Length: 12\r\n", 12},
      {"content-length:12\r\n", 12},
      {"Content-Length: +12\r\n", 12},  // written so by some clients
      {"Content-Length: 0012\r\n", 12},
      {"Content-Length: 12\r\nContent-Length: 12\r\n", 12},
      {"Content-Length: 18446744073709551615\r\n", 18446744073709551615u},
      {"Content-Length: 12\r\nContent-Length: 13\r\n", std::nullopt},
      {"Content-Length: 1x\r\n", std::nullopt},
      {"Content-Length: -1\r\n", std::nullopt},
      {"Content-Length: ++1\r\n", std::nullopt},
      {"Content-Length: \r\n", std::nullopt},
      {"Content-Length: 1 2\r\n", std::nullopt},
      {"Content-Length: 12, 12\r\n", std::nullopt},
      {"Content-Length: 18446744073709551616\r\n", std::nullopt},  // one past the largest
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    const std::string head = std::string("POST /mcp HTTP/1.1\r\n") + c.lines + "\r\n";
    const auto parsed = parse_http_head(head, 100);
    if (!c.length) {
      ASSERT_FALSE(parsed);
      EXPECT_EQ(parsed.error(), HeadFault::Malformed);
      continue;
    }
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->content_length, *c.length);
  }
}

}  // namespace
}  // namespace kv
