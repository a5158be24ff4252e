// Which starts are refused, with which sentence, before anything is made.
#include <gtest/gtest.h>

#include "desktop/streams/streams.h"
#include "engine/base/text.h"
#include "engine/capture/links.h"

namespace kv {
namespace {

TEST(StartRefusal, FirstFailedCheckAnswers) {
  const std::string paste = "Pega un link que empiece por https://";
  const std::string limit = "Máximo 5 directos a la vez";
  const std::string twice = "Ese stream ya se está grabando";
  const std::vector<std::string_view> five = {"test:", "https://a/1", "https://a/2", "https://a/3", "https://a/4"};
  struct Case {
    std::string_view raw;  // as the page sends it; start_stream trims it
    std::vector<std::string_view> running;
    std::optional<std::string> refusal;
  };
  const Case cases[] = {
      {"test:", {}, std::nullopt},
      {" test: \n", {}, std::nullopt},
      {"test:x", {}, paste},
      {"HTTPS://twitch.tv/abc", {}, paste},
      {"twitch.tv/abc", {}, paste},
      {"", {}, paste},
      {" https://twitch.tv/Abc ", {"https://twitch.tv/abc"}, std::nullopt},  // another spelling, another link
      {"https://www.twitch.tv/abc", {"https://twitch.tv/abc"}, std::nullopt},
      {"\u00a0https://twitch.tv/abc", {"https://twitch.tv/abc"}, twice},
      {"test:", {"https://a/1", "test:"}, twice},
      {"https://a/9", five, limit},
      {"https://a/1", five, limit},  // the limit is checked before the duplicate
      {"ftp://a/9", five, paste},    // and the link before the limit
  };
  for (const auto& c : cases) EXPECT_EQ(start_refusal(trim_white_space(c.raw), c.running), c.refusal) << c.raw;
}

}  // namespace
}  // namespace kv
