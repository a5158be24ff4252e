/*
 * Checks how the program picks the address of each outside service: a built-in value that an
 * environment variable can replace. A variable that is set but unusable gives an error naming it,
 * not the built-in address. Web addresses must use https unless the host is loopback, while Twitch
 * chat takes a host and port through a function of its own. The tests change the process
 * environment, so each value is held by a scoped object.
 */
#include "desktop/core/endpoints.h"

#include <gtest/gtest.h>

#include "desktop/core/http_client.h"
#include "support/temp_home.h"

namespace kv {
namespace {

using test::ScopedEnv;

TEST(Endpoints, TableHasOneRowPerServiceInEnumOrder) {
  for (const auto& row : endpoint_table()) {
    // Comparing addresses, not contents, also catches a repeated id: both rows would look up the
    // same entry, and one would fail.
    EXPECT_EQ(&endpoint_info(row.id), &row);
    EXPECT_TRUE(row.env.starts_with("KESTRAVO_") && row.env.ends_with("_URL")) << row.env;
  }
  // This relies on TwitchIrc being the last enumerator; one added after it has to take its place
  // here.
  EXPECT_EQ(endpoint_table().size(), static_cast<size_t>(Endpoint::TwitchIrc) + 1);
}

TEST(Endpoints, EnvironmentRule) {
  struct Case {
    std::optional<std::string> env;
    std::expected<std::string, std::string> want;  // error: any text
  };
  const std::string builtin = "https://oauth2.googleapis.com";
  const Case cases[] = {
      {std::nullopt, builtin},
      {"https://tokens.example/", "https://tokens.example"},
      {"http://127.0.0.1:4321", "http://127.0.0.1:4321"},
      {"http://localhost:4321/base//", "http://localhost:4321/base"},
      {"http://[::1]:4321", "http://[::1]:4321"},
      {"", std::unexpected("")},                         // set but empty: not configured
      {"http://tokens.example", std::unexpected("")},    // plain http off loopback
      {"http://127.0.0.1.nip.io", std::unexpected("")},  // looks like loopback, is not
      {"ftp://127.0.0.1", std::unexpected("")},
      {"\xff\xfe", builtin},  // not UTF-8: as if unset
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env.value_or("<unset>"));
    ScopedEnv env("KESTRAVO_GOOGLE_TOKEN_URL", c.env);
    auto got = endpoint_url(Endpoint::GoogleToken);
    // A mismatch must stop here, because the lines below read the value or the error according to
    // which one is expected.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << (got ? *got : got.error());
    if (got)
      EXPECT_EQ(*got, *c.want);
    else
      EXPECT_NE(got.error().find("KESTRAVO_GOOGLE_TOKEN_URL"), std::string::npos);
  }
}

TEST(Endpoints, BuildSuppliedAddressesWithoutAValueAreNotConfigured) {
  // The relay's built-in address comes with the build; this test build has none.
  ScopedEnv unset("KESTRAVO_RELAY_URL", std::nullopt);
  // With a built-in address the unset variable would still give a value, so the next check could
  // not hold.
  if (endpoint_builtin(Endpoint::Relay)) GTEST_SKIP() << "built with a relay address";
  EXPECT_FALSE(endpoint_url(Endpoint::Relay).has_value());
  ScopedEnv set("KESTRAVO_RELAY_URL", "http://127.0.0.1:9000");
  EXPECT_EQ(endpoint_url(Endpoint::Relay), "http://127.0.0.1:9000");
}

TEST(Endpoints, TwitchChatAddress) {
  struct Case {
    std::optional<std::string> env;
    std::optional<std::pair<std::string, int>> want;
  };
  // An IPv6 host needs brackets, which are removed from the result; without them the port cannot
  // be told from the address. 70000 must be refused, not cut to 16 bits, where it would pass as
  // 4464.
  const Case cases[] = {
      {std::nullopt, std::pair<std::string, int>{"irc.chat.twitch.tv", 6667}},
      {"127.0.0.1:16667", std::pair<std::string, int>{"127.0.0.1", 16667}},
      {"[::1]:7000", std::pair<std::string, int>{"::1", 7000}},
      {"", std::nullopt},
      {"127.0.0.1", std::nullopt},
      {"127.0.0.1:0", std::nullopt},
      {"127.0.0.1:70000", std::nullopt},
      {"::1:7000", std::nullopt},
      {"irc://host:6667", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env.value_or("<unset>"));
    ScopedEnv env("KESTRAVO_TWITCH_IRC_URL", c.env);
    auto got = twitch_irc_address();
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_EQ(got->host, c.want->first);
      EXPECT_EQ(got->port, c.want->second);
    }
  }
  // The general lookup gives no URL for chat, which is a host and port without a scheme.
  EXPECT_FALSE(endpoint_url(Endpoint::TwitchIrc).has_value());
}

TEST(HttpNames, LoopbackHostsAndStatusTexts) {
  for (const char* host : {"127.0.0.1", "127.3.4.5", "localhost", "LOCALHOST", "::1", "[::1]"})
    EXPECT_TRUE(is_loopback_host(host)) << host;
  for (const char* host : {"128.0.0.1", "localhost.example", "0.0.0.0", "::", "[::2]", "example.com", ""})
    EXPECT_FALSE(is_loopback_host(host)) << host;
  EXPECT_EQ(http_status_text(404), "404 Not Found");
  EXPECT_EQ(http_status_text(500), "500 Internal Server Error");
  // A code without a known text gives the bare number.
  EXPECT_EQ(http_status_text(599), "599");
}

}  // namespace
}  // namespace kv
