// Reading UTF-8 and finding white space: code points and invalid parts in
// both directions, the White_Space set, trimming and counting.
#include "engine/base/text.h"

#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "engine/base/utf8.h"

namespace kv {
namespace {

// One step of reading: the code point (nothing for an invalid part) and how
// many bytes it took.
struct Step {
  // Empty for an invalid part, which keeps it apart from U+FFFD, a valid code point in its own
  // right.
  std::optional<char32_t> c;
  std::size_t bytes;
  bool operator==(const Step&) const = default;
};

// Walks the text from front to back. next_code_point moves the position itself, so the difference
// gives the bytes taken; it must move on even over invalid input, or this loop would not end.
std::vector<Step> forward(std::string_view text) {
  std::vector<Step> steps;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t begin = at;
    const auto c = next_code_point(text, at);
    steps.push_back({c, at - begin});
  }
  return steps;
}

// An invalid part is as long as the bytes that could still begin a valid form. "\xE2\x82" is a
// good start cut short and counts once with 2 bytes, while in "\xED\xA0\x80" the second byte
// already rules the form out, so each byte is a part of its own.
TEST(Utf8, CodePointsAndInvalidPartsAreReadWhole) {
  const std::nullopt_t bad = std::nullopt;
  const struct Case {
    const char* what;
    // A std::string rather than a C string, so that the NUL case keeps its one byte.
    std::string text;
    std::vector<Step> steps;
  } cases[] = {
      {"ASCII and two-, three- and four-byte forms",
       "a\xC3\xB1\xE2\x82\xAC\xF0\x9F\x8E\xAC",
       {{U'a', 1}, {U'\u00F1', 2}, {U'\u20AC', 3}, {U'\U0001F3AC', 4}}},
      {"a stray continuation byte", "\x80x", {{bad, 1}, {U'x', 1}}},
      {"a sequence cut short by another character", "\xE2\x82x", {{bad, 2}, {U'x', 1}}},
      {"a sequence cut short by the end", "x\xF0\x9F\x8E", {{U'x', 1}, {bad, 3}}},
      {"an overlong form", "\xC0\xAF", {{bad, 1}, {bad, 1}}},
      {"a surrogate", "\xED\xA0\x80", {{bad, 1}, {bad, 1}, {bad, 1}}},
      {"above U+10FFFF", "\xF4\x90\x80\x80", {{bad, 1}, {bad, 1}, {bad, 1}, {bad, 1}}},
      {"U+FFFD itself is a code point", "\xEF\xBF\xBD", {{U'\uFFFD', 3}}},
      {"a NUL byte", std::string("\0", 1), {{U'\0', 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(forward(c.text), c.steps);
    std::size_t invalid = 0;
    // Adds one for each step without a code point. Text is valid only when this stays 0, while
    // scalar_count takes an invalid part as one, so it equals the number of steps.
    for (const Step& step : c.steps) invalid += !step.c;
    EXPECT_EQ(is_valid_utf8(c.text), invalid == 0);
    EXPECT_EQ(scalar_count(c.text), c.steps.size());
  }
}

// The text is 1 + 2 + 4 = 7 bytes long, so the end moves from 7 to 3, then 1, then 0.
TEST(Utf8, ReadingBackwardsFindsTheLastWholeCodePoint) {
  const std::string text = "a\xC3\xB1\xF0\x9F\x8E\xAC";
  std::size_t end = text.size();
  EXPECT_EQ(previous_code_point(text, end), U'\U0001F3AC');
  EXPECT_EQ(end, 3u);
  EXPECT_EQ(previous_code_point(text, end), U'\u00F1');
  EXPECT_EQ(end, 1u);
  EXPECT_EQ(previous_code_point(text, end), U'a');
  EXPECT_EQ(end, 0u);

  for (std::string cut : {"x\xE3", "x\xE3\x81", "x\x80", "x\xF0\x9F\x8E"}) {
    std::size_t at = cut.size();
    EXPECT_EQ(previous_code_point(cut, at), std::nullopt) << cut;
    // The position must move back even over invalid bytes, or a caller reading in a loop would
    // never finish.
    EXPECT_LT(at, cut.size());
  }
}

// Tries every value up to U+10FFFF, surrogates included, so an extra character fails the test as
// surely as a missing one. The expected list must stay in ascending order to match.
TEST(WhiteSpace, IsTheUnicodeWhiteSpaceSet) {
  const std::vector<char32_t> white = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680,
                                       0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
                                       0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  std::vector<char32_t> found;
  for (char32_t c = 0; c <= 0x10FFFF; ++c)
    if (is_white_space(c)) found.push_back(c);
  EXPECT_EQ(found, white);
}

// The byte 0x85 is white space only as part of C2 85; alone it is invalid and stops the trimming.
TEST(WhiteSpace, TrimmingTakesWholeCharactersAndNeverAnInvalidByte) {
  const struct {
    std::string in, both, trailing;
  } cases[] = {
      {"\xC2\x85x\xC2\x85", "x", "\xC2\x85x"},  // U+0085 at both ends
      {"\x85x\x85", "\x85x\x85", "\x85x\x85"},  // a lone byte 0x85 is no character at all
      {"\xE3\x80\x80 \xC3\xB1 \xE3\x80\x80", "\xC3\xB1", "\xE3\x80\x80 \xC3\xB1"},
      {"\xE3 ", "\xE3", "\xE3"},  // white space after a cut-off sequence goes; the bytes stay
      {" \x80\x80 ", "\x80\x80", " \x80\x80"},
      {"\xE2\x80\x8B", "\xE2\x80\x8B", "\xE2\x80\x8B"},  // U+200B is not white space
      {"\t\r\n", "", ""},
  };
  // The trailing form must leave leading space alone, so both are checked on the same input.
  for (const auto& c : cases) {
    EXPECT_EQ(trim_white_space(c.in), c.both) << c.in;
    EXPECT_EQ(trim_trailing_white_space(c.in), c.trailing) << c.in;
  }
}

}  // namespace
}  // namespace kv
