/*
 * Picks a sticker for a caption and scales sticker pictures. sticker_match_text reduces a caption
 * to plain lower-case words with a space on both sides of each, and sticker_group_for searches
 * that text for the keywords, returning the position of the matching group in the table.
 * resample_sticker is independent of the matching and brings a picture to a fixed square.
 */
#include "engine/render/stickers.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace kv {

namespace {

// The keywords of each sticker group, lower case, without accents; the order
// decides which sticker wins when a caption matches several.
const std::array<std::vector<std::string_view>, 20> kKeywords = {{
    {"jaja", "jajaja", "jajajaja", "jeje", "risa", "gracioso", "xd", "lol", "haha", "lmao"},
    {"no puede ser", "omg", "wow", "susto", "miedo", "dios mio", "que paso"},
    {"increible", "locura", "loco", "wtf", "insane", "flipante"},
    {"muerto", "muerte", "mato", "murio", "kill", "dead", "rip"},
    {"gane", "ganamos", "ganar", "victoria", "campeon", "win", "winner"},
    {"gol", "golazo", "goal", "futbol"},
    {"fuego", "epico", "brutal", "tremendo", "fire", "crack"},
    {"dinero", "plata", "money", "pagar", "millones", "dolares"},
    {"amor", "te quiero", "love", "corazon"},
    {"hermoso", "hermosa", "precioso", "preciosa", "guapo", "guapa", "bonito", "bonita"},
    {"llorar", "lloro", "llorando", "triste", "cry"},
    {"enojado", "rabia", "odio", "furioso", "angry"},
    {"mira", "miren", "mirad", "ojo", "look"},
    {"pienso", "creo que", "duda", "hmm", "porque"},
    {"gracias", "por favor", "thanks", "please"},
    {"perfecto", "exacto", "cien", "facts"},
    {"rapido", "volando", "fast"},
    {"rey", "reina", "king", "queen"},
    {"bravo", "aplausos", "felicidades", "congrats"},
    {"partida", "jugar", "gaming", "gamer"},
}};

UChar32 fold_vowel(UChar32 c) {
  switch (c) {
    case U'à': case U'á': case U'ä': return 'a';
    case U'è': case U'é': case U'ë': return 'e';
    case U'ì': case U'í': case U'ï': return 'i';
    case U'ò': case U'ó': case U'ö': return 'o';
    case U'ù': case U'ú': case U'ü': return 'u';
    default: return c;
  }
}

// Decimal digits are not alphabetic, so the numeric type is asked as well.
bool letter_or_number(UChar32 c) {
  return u_isUAlphabetic(c) || u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

}  // namespace

// Turns "¡Qué PASÓ, tío!" into " que paso tio ". Runs of other characters shrink to one space, so
// a keyword of several words matches across punctuation. A caption without letters or numbers
// gives a single space, which matches no keyword.
std::string sticker_match_text(std::string_view caption) {
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(caption.data(), caption.size()));
  text.toLower(icu::Locale::getRoot());
  icu::UnicodeString folded;
  for (int32_t i = 0; i < text.length();) {
    const UChar32 c = text.char32At(i);
    // Steps by whole code points, so a character stored as a surrogate pair is judged once.
    i = text.moveIndex32(i, 1);
    const UChar32 f = fold_vowel(c);
    folded.append(letter_or_number(f) ? f : UChar32(' '));
  }
  std::string words;
  folded.toUTF8String(words);
  std::string out = " ";
  for (std::size_t i = 0; i < words.size();) {
    const std::size_t start = words.find_first_not_of(' ', i);
    if (start == std::string::npos) break;
    const std::size_t end = std::min(words.find(' ', start), words.size());
    out.append(words, start, end - start);
    out += ' ';
    i = end;
  }
  return out;
}

// The spaces around the keyword keep matches to whole words: "rey" is not found in "reyes". The
// table order decides, not the place in the caption, so "amor jaja" gives group 0 for "jaja".
std::optional<std::size_t> sticker_group_for(std::string_view caption) {
  const std::string text = sticker_match_text(caption);
  for (std::size_t group = 0; group < kKeywords.size(); ++group)
    for (std::string_view keyword : kKeywords[group])
      if (text.find(" " + std::string(keyword) + " ") != std::string::npos) return group;
  return std::nullopt;
}

// Bilinear scaling to 120 x 120. Width and height are scaled separately, so a picture that is not
// square is stretched. It must have at least one pixel each way, since source - 1 would wrap at
// zero.
RgbaImage resample_sticker(const RgbaImage& picture) {
  constexpr std::uint32_t kSide = 120;
  RgbaImage out = transparent_image(kSide, kSide);
  const auto axis = [](std::uint32_t i, std::uint32_t source) {
    // Maps pixel centres onto each other. From 240 pixels, i = 0 gives 0.5, an even mix of pixels
    // 0 and 1. From 60 pixels it gives -0.25, which the clamps turn into pixel 0 alone.
    const double position = (i + 0.5) * source / kSide - 0.5;
    const auto x0 = static_cast<std::uint32_t>(std::max(std::floor(position), 0.0));
    const std::uint32_t x1 = std::min(x0 + 1, source - 1);
    const double f = std::clamp(position - x0, 0.0, 1.0);
    return std::tuple{x0, x1, f};
  };
  const auto at = [&](std::uint32_t x, std::uint32_t y) { return &picture.rgba[(y * picture.width + x) * 4]; };
  for (std::uint32_t oy = 0; oy < kSide; ++oy) {
    const auto [y0, y1, fy] = axis(oy, picture.height);
    for (std::uint32_t ox = 0; ox < kSide; ++ox) {
      const auto [x0, x1, fx] = axis(ox, picture.width);
      const std::uint8_t* n[4] = {at(x0, y0), at(x1, y0), at(x0, y1), at(x1, y1)};
      const double w[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
      double alpha = 0;
      double colour[3] = {0, 0, 0};
      for (int k = 0; k < 4; ++k) {
        // Colours are weighted by alpha so that the hidden colour of transparent pixels does not
        // bleed into the edges. Half opaque red and half transparent black add up to red 127.5 at
        // alpha 0.5; the division below restores red 255, with alpha 128.
        const double a = w[k] * n[k][3] / 255.0;
        alpha += a;
        for (int c = 0; c < 3; ++c) colour[c] += a * n[k][c];
      }
      // Avoids dividing by zero; the pixel keeps the transparent value it started with.
      if (alpha <= 0) continue;
      std::uint8_t* p = &out.rgba[(oy * kSide + ox) * 4];
      for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(std::clamp(std::lround(colour[c] / alpha), 0L, 255L));
      p[3] = static_cast<std::uint8_t>(std::min(std::lround(alpha * 255), 255L));
    }
  }
  return out;
}

}  // namespace kv
