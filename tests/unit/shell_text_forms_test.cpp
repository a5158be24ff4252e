// The texts the shell builds for others to read: the page's security policy,
// the hot-key accelerators, the event scripts and the panels' globs.
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "shell/bridge.h"
#include "shell/csp.h"
#include "shell/dialogs.h"
#include "shell/shortcut_keys.h"

namespace kv::shell {
namespace {

using Directives = std::vector<std::pair<std::string, std::vector<std::string>>>;

// Splits the policy at semicolons, then each directive at white space into its name and sources.
// Spacing is thus ignored in the comparison, but the order of directives and of sources still
// counts. A stray ";;" gives an entry with an empty name and makes the comparison fail.
Directives parse_policy(const std::string& policy) {
  Directives out;
  std::istringstream directives(policy);
  std::string directive;
  while (std::getline(directives, directive, ';')) {
    std::istringstream words(directive);
    std::string name, source;
    words >> name;
    std::vector<std::string> sources;
    while (words >> source) sources.push_back(source);
    out.emplace_back(name, sources);
  }
  return out;
}

// The lists are compared whole, so a source too many fails just like a missing one. The hashes and
// the asset address are handed in; the video hosts come from the policy function itself.
TEST(ContentSecurityPolicy, AdmitsExactlyTheSourcesThePageNeeds) {
  constexpr std::string_view hashes[] = {"'sha256-AAAA'", "'sha256-BBBB'"};
  const std::string asset = "http://127.0.0.1:41234";
  const std::vector<std::string> video = {"https://*.ttvnw.net", "https://*.jtvnw.net", "https://*.googlevideo.com"};
  // Takes the first list by value and appends to that copy, as an initializer list cannot be
  // joined with the video hosts directly.
  auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  Directives want = {
      {"default-src", {"'self'"}},
      {"script-src", {"'self'", "'sha256-AAAA'", "'sha256-BBBB'"}},
      {"img-src", {"'self'", asset, "data:"}},
      {"media-src", with({"'self'", asset, "blob:"}, video)},
      {"style-src", {"'self'", "'unsafe-inline'"}},
      {"font-src", {"'self'", "data:"}},
      {"connect-src", video},
  };
  EXPECT_EQ(parse_policy(content_security_policy(asset, hashes)), want);
}

// The key comes last, after modifiers that may not repeat. "KeyC" becomes a lower-case c and
// "Digit5" a 5. Spelling is strict: "f8", "F08" and "Ctrl" give no accelerator, nor do F0 and F25,
// which are out of range.
TEST(ShortcutAccelerator, MapsTheSettingsSpellingAndRefusesTheRest) {
  const std::map<std::string, std::optional<std::string>> cases = {
      {"Control+Alt+KeyC", "<Control><Alt>c"},
      {"Control+Shift+KeyC", "<Control><Shift>c"},
      {"F8", "F8"},
      {"F9", "F9"},
      {"F10", "F10"},
      {"Alt+Digit5", "<Alt>5"},
      {"f8", std::nullopt},
      {"Control+Alt+C", std::nullopt},
      {"KeyC+Control", std::nullopt},
      {"Ctrl+KeyC", std::nullopt},
      {"Control+Control+KeyC", std::nullopt},
      {"Control+", std::nullopt},
      {"F0", std::nullopt},
      {"F08", std::nullopt},
      {"F25", std::nullopt},
      {"Keyc", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [shortcut, accelerator] : cases) EXPECT_EQ(shortcut_accelerator(shortcut), accelerator) << shortcut;
}

TEST(EventScript, CarriesTheNameAsAJsonStringAndOnlyJsonPayloads) {
  // The script tests for the function first, so a page that has not defined it yet ignores the
  // event instead of throwing.
  EXPECT_EQ(Bridge::event_script("global-clip", "null"),
            "typeof window.__kestravo_event === \"function\" && window.__kestravo_event(\"global-clip\", null);");
  // A name cannot break out of its string.
  auto script = Bridge::event_script("x\");alert(1);//", "{\"a\":1}");
  // Must hold before the script is dereferenced below, where the quote in the name has to appear
  // escaped.
  ASSERT_TRUE(script);
  EXPECT_NE(script->find("window.__kestravo_event(\"x\\\");alert(1);//\", {\"a\":1})"), std::string::npos);
  // Payloads that are not JSON text, and names that are not UTF-8, send nothing.
  EXPECT_FALSE(Bridge::event_script("auto-clip", "1); alert(1"));
  // Empty text is not a JSON value; an event without data has to pass "null".
  EXPECT_FALSE(Bridge::event_script("auto-clip", ""));
  EXPECT_FALSE(Bridge::event_script("bad\xff", "null"));
}

// Each letter becomes a pair of both cases, lower case first, so "mp3" also matches "Mp3". Digits
// stay bare, and a star goes into brackets so that it matches only a real star.
TEST(PanelFilters, MatchExtensionsInAnyCase) {
  EXPECT_EQ(extension_glob("mp3"), "*.[mM][pP]3");
  EXPECT_EQ(extension_glob("M4A"), "*.[mM]4[aA]");
  EXPECT_EQ(extension_glob("a*b"), "*.[aA][*][bB]");
}

}  // namespace
}  // namespace kv::shell
