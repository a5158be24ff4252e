/*
 * Classifies a chat message by its text alone, as a clip command or as hype. Both tests lower-case
 * with ICU before comparing, so every table entry must itself be lower case. The command test
 * looks at the first word only, while the hype test searches the whole message, first for laughter
 * fragments and then for whole words.
 */
#include "engine/chat/chat_classify.h"

#include <algorithm>
#include <array>
#include <string>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "engine/base/text.h"
#include "engine/base/utf8.h"

namespace kv {
namespace {

constexpr std::array<std::string_view, 5> kClipCommands = {"!clip", "!clipit", "!clipea", "!clipalo",
                                                           "!clip\xC3\xA9lo"};

// Matched anywhere, even inside a longer word, so "hahaha" counts. The array size must equal the
// number of entries: a spare one would be an empty string, which is found in every message.
constexpr std::array<std::string_view, 5> kLaughter = {"jaja", "jsjs", "haha", "xddd", "!!!"};

// Compared with whole words only: "w" matches in "big W" but not in "wow".
constexpr std::array<std::string_view, 35> kHypeWords = {
    "lul",  "lulw",       "kekw",   "omegalul", "icant", "pog",   "pogchamp", "poggers", "pogu",
    "pogo", "waytoodank", "monkas", "lmao",     "lmfao", "lol",   "xd",       "xdd",     "omg",
    "wtf",  "clip",       "clipit", "+1",       "w",     "ez",    "gg",       "nooo",    "noo",
    "f",    "o7",         "jaja",   "jajaja",   "jsjs",  "jajsj", "kek",      "aaaa"};

// Full Unicode lower-casing (locale-independent); bytes that are not UTF-8
// become U+FFFD.
std::string lower(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

// Calls visit(begin, end, code point) for every code point of s (U+FFFD for
// a byte that is not UTF-8).
template <class Visit>
void each_code_point(std::string_view s, Visit visit) {
  // The loop has no step of its own; next_code_point moves at forward, leaving begin and at around
  // the bytes of one character.
  for (std::size_t at = 0; at < s.size();) {
    const std::size_t begin = at;
    const char32_t c = next_code_point(s, at).value_or(U'\uFFFD');
    visit(begin, at, static_cast<UChar32>(c));
  }
}

bool is_word_char(UChar32 c) {
  // Keeps "+1" in one piece; as a separator the plus would leave just "1", which is not in the
  // table.
  if (c == '+') return true;
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

}  // namespace

bool is_clip_command(std::string_view text) {
  // The first run of characters that are not white space.
  std::size_t word_begin = std::string_view::npos, word_end = text.size();
  bool done = false;
  each_code_point(text, [&](std::size_t begin, std::size_t, UChar32 c) {
    // This leaves only the lambda, and the walk still visits the rest of the text, so done keeps
    // later blanks from moving word_end.
    if (done) return;
    const bool blank = is_white_space(static_cast<char32_t>(c));
    if (word_begin == std::string_view::npos) {
      if (!blank) word_begin = begin;
    } else if (blank) {
      word_end = begin;
      done = true;
    }
  });
  if (word_begin == std::string_view::npos) return false;
  // Lower-casing comes after the cut because it can change byte lengths, and the offsets belong to
  // the original text. "  !CLIP now" gives bytes 2 to 7, which become "!clip".
  const std::string word = lower(text.substr(word_begin, word_end - word_begin));
  return std::find(kClipCommands.begin(), kClipCommands.end(), word) != kClipCommands.end();
}

bool is_hype_message(std::string_view text) {
  const std::string lowered = lower(text);
  for (std::string_view pattern : kLaughter) {
    if (lowered.find(pattern) != std::string::npos) return true;
  }
  bool hype = false;
  std::size_t word_begin = std::string_view::npos;
  const std::string_view all(lowered);
  auto close_word = [&](std::size_t end) {
    // No word is open after a separator, so runs of blanks or punctuation do nothing here.
    if (word_begin == std::string_view::npos) return;
    const std::string_view word = all.substr(word_begin, end - word_begin);
    if (std::find(kHypeWords.begin(), kHypeWords.end(), word) != kHypeWords.end()) hype = true;
    word_begin = std::string_view::npos;
  };
  each_code_point(all, [&](std::size_t begin, std::size_t, UChar32 c) {
    if (is_word_char(c)) {
      if (word_begin == std::string_view::npos) word_begin = begin;
    } else {
      close_word(begin);
    }
  });
  // A word that reaches the end of the message has no separator to close it; without this call
  // "nice gg" would be missed.
  close_word(all.size());
  return hype;
}

}  // namespace kv
