// Caption pictures drawn with Debian's DejaVu Sans Bold: sizes, layers,
// the box, stickers, the font candidates and the phrase files.
#include "engine/render/caption_image.h"

#include <cmath>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine/render/embedded_data.h"
#include "engine/render/stickers.h"
#include "support/temp_home.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

// Loaded once, on first use, and shared by the tests below. If the font is missing, the exception
// fails the test that asked for it and leaves the static unset, so the next call tries again.
const CaptionFont& dejavu() {
  static const CaptionFont font = [] {
    const std::string_view only[] = {kDejaVu};
    auto loaded = CaptionFont::load(only);
    if (!loaded) throw std::runtime_error(loaded.error());
    return std::move(*loaded);
  }();
  return font;
}

struct Px {
  int r, g, b, a;
  bool operator==(const Px&) const = default;
};
// Pixels lie row by row, four bytes each: in a picture 1080 wide, pixel (2, 1) starts at byte
// (1080 + 2) * 4 = 4328. The caller must keep x and y inside the picture, as nothing is checked
// here.
Px at(const RgbaImage& image, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = &image.rgba[(static_cast<std::size_t>(y) * image.width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}
// Stricter than having no opacity: the colour bytes must be zero too.
bool transparent(const RgbaImage& image) {
  for (auto byte : image.rgba)
    if (byte != 0) return false;
  return true;
}
// Columns holding any pixel with some opacity.
std::pair<int, int> inked_columns(const RgbaImage& image, std::uint32_t from_row = 0) {
  // Both stay -1 when the picture has no ink.
  int first = -1, last = -1;
  for (std::uint32_t x = 0; x < image.width; ++x)
    for (std::uint32_t y = from_row; y < image.height; ++y)
      if (at(image, x, y).a > 0) {
        // Columns are scanned from left to right, so the first is set once and the last is
        // overwritten by each later hit. One inked pixel settles a column, hence the break.
        if (first < 0) first = static_cast<int>(x);
        last = static_cast<int>(x);
        break;
      }
  return {first, last};
}

// Draws the text as a single segment without emphasis. The sticker text is passed separately from
// the caption and has an effect only when the style has emojis on.
RgbaImage draw(std::string text, const CaptionStyle& style, std::string sticker = "") {
  return render_caption_image(dejavu(), {{std::move(text), false}}, style, sticker);
}

TEST(CaptionFont, CandidatesInOrder) {
  const auto list = caption_font_candidates();
  ASSERT_EQ(list.size(), 6u);
  EXPECT_EQ(list[0], "/System/Library/Fonts/Supplemental/Arial Black.ttf");
  EXPECT_EQ(list[3], "C:\\Windows\\Fonts\\ariblk.ttf");
  EXPECT_EQ(list[5], kDejaVu);
  EXPECT_TRUE(CaptionFont::load(list).has_value()) << "DejaVu Sans Bold is found on Debian";

  test::TempDir dir;
  const fs::path folder = dir.path() / "a folder.ttf";
  fs::create_directories(folder);
  const fs::path not_a_font = dir.path() / "notes.ttf";
  test::write_file(not_a_font, "just some text");
  const std::string missing = (dir.path() / "missing.ttf").string();
  const struct {
    std::vector<std::string> candidates;
    std::string error;  // empty: loads
  } cases[] = {
      {{missing, std::string(kDejaVu)}, ""},
      {{missing}, "no bold system font for captions"},
      {{}, "no bold system font for captions"},
      // The first candidate that exists is the only one tried.
      {{missing, folder.string(), std::string(kDejaVu)}, "Is a directory"},
      {{not_a_font.string(), std::string(kDejaVu)}, "font: "},  // FreeType's own words follow
  };
  for (const auto& c : cases) {
    // The views borrow the strings of the table row, which outlives the call to load.
    std::vector<std::string_view> views(c.candidates.begin(), c.candidates.end());
    auto font = CaptionFont::load(views);
    if (c.error.empty()) {
      EXPECT_TRUE(font.has_value());
    } else {
      ASSERT_FALSE(font.has_value());
      EXPECT_TRUE(font.error().starts_with(c.error)) << font.error();
      // An expected error ending in ": " is just a prefix, because the rest is worded by FreeType;
      // the others must match in full.
      if (!c.error.ends_with(": ")) {
        EXPECT_EQ(font.error(), c.error);
      }
    }
  }
}

TEST(CaptionImage, SizesFollowTheLines) {
  const double advance = dejavu().line_advance();
  EXPECT_GT(advance, 84.0);
  const CaptionStyle box = caption_style_named("box");
  // Blank text counts as no lines, which leaves the bare 22 pixels that are added to every
  // caption's height.
  for (const char* empty : {"", "   ", "\n"}) {
    const auto image = draw(empty, box);
    EXPECT_EQ(image.width, 1080u);
    EXPECT_EQ(image.height, 22u) << '"' << empty << '"';
    EXPECT_TRUE(transparent(image)) << "no box without text";
  }
  // The height is the line count times the advance, rounded up once, plus 22. Were the advance
  // 84.3, one line would give 85 + 22 = 107 and two would give 169 + 22 = 191, not the 192 that
  // rounding each line would give.
  const std::uint32_t one = static_cast<std::uint32_t>(std::ceil(advance)) + 22;
  EXPECT_EQ(draw("HOLA", box).height, one);
  EXPECT_EQ(draw("HOLA\nMUNDO", box).height, static_cast<std::uint32_t>(std::ceil(2 * advance)) + 22);
  // Long text wraps at word boundaries within 940 px.
  const auto wrapped = draw("ESTO ES UNA FRASE BASTANTE LARGA QUE NO CABE EN UNA SOLA LINEA", box);
  EXPECT_GT(wrapped.height, one);
  const auto [first, last] = inked_columns(wrapped);
  // A 940 pixel column centred in 1080 runs from 70 to 1010, and the box reaches 21 pixels further
  // on each side, so ink may lie between 49 and 1031.
  EXPECT_GE(first, 70 - 21);
  EXPECT_LE(last, 1010 + 21);
  // Never taller than the frame, however many lines: the ones below go.
  std::string many;
  // Forty lines at more than 84 pixels each need over 3,360, well past the 1920 of the frame.
  for (int i = 0; i < 40; ++i) many += "LINEA\n";
  EXPECT_LE(draw(many, box).height, 1920u);
  CaptionStyle with_stickers = box;
  with_stickers.emojis = true;
  // The sticker's room has to come out of the same 1920 pixels, not be added on top of them.
  EXPECT_LE(draw(many, with_stickers, "jaja").height, 1920u);
}

TEST(CaptionImage, LayersAndColours) {
  CaptionStyle classic = caption_style_named("classic");
  const auto image = render_caption_image(dejavu(), {{"I ", false}, {"I", true}}, classic, "");
  // The two bars of "I I": the plain one white, the emphasised one yellow,
  // each inside a black outline; nothing far from the text.
  const std::uint32_t mid = image.height / 2;
  std::vector<Px> row;
  for (std::uint32_t x = 0; x < image.width; ++x) row.push_back(at(image, x, mid));
  // The search wants the exact colour at full opacity, so blended edge pixels do not count as a
  // match.
  const auto white = std::find(row.begin(), row.end(), Px{255, 255, 255, 255});
  const auto yellow = std::find(row.begin(), row.end(), Px{0xff, 0xd6, 0x0a, 255});
  ASSERT_NE(white, row.end());
  ASSERT_NE(yellow, row.end());
  EXPECT_LT(white, yellow);
  const auto [first, last] = inked_columns(image);
  // Looks one column inside the outermost ink, since the very first column can be a partly covered
  // edge.
  EXPECT_EQ(at(image, first + 1, mid), (Px{0, 0, 0, 255})) << "the outline is opaque black near the letter";
  EXPECT_EQ(at(image, 0, 0), (Px{0, 0, 0, 0}));
  EXPECT_EQ(at(image, 1079, image.height - 1), (Px{0, 0, 0, 0}));
  // The outline reaches 7 pixels beyond the letters: a clean style has none.
  const auto [clean_first, clean_last] = inked_columns(draw("I", caption_style_named("clean")));
  const auto [outlined_first, outlined_last] = inked_columns(draw("I", classic));
  EXPECT_EQ(outlined_first, clean_first - 7);
  EXPECT_EQ(outlined_last, clean_last + 7);
}

TEST(CaptionImage, TheBoxCoversTheWordsColumnsAndEveryRow) {
  // The clean style has neither outline nor box, so its ink is the bare width of the letters.
  // Neither of the two styles changes the case, so both draw the same "Hola" and their columns can
  // be compared.
  const auto plain = draw("Hola", caption_style_named("clean"));
  const auto boxed = draw("Hola", caption_style_named("box"));
  const auto [ink_first, ink_last] = inked_columns(plain);
  const auto [box_first, box_last] = inked_columns(boxed);
  EXPECT_EQ(box_first, ink_first - 21);
  EXPECT_EQ(box_last, ink_last + 21);
  // The corner pixels are checked on the first and last rows, where there are no letters to hide a
  // box that stops short.
  EXPECT_EQ(at(boxed, box_first, 0), (Px{0, 0, 0, 190}));
  EXPECT_EQ(at(boxed, box_last, boxed.height - 1), (Px{0, 0, 0, 190}));
  EXPECT_EQ(at(boxed, box_first - 1, 0).a, 0);
  EXPECT_EQ(at(boxed, box_last + 1, 0).a, 0);
}

TEST(CaptionImage, StickersMatchWholeWords) {
  const std::pair<const char*, std::optional<std::size_t>> cases[] = {
      {"JAJAJA", 0},
      {"jajajajaja", std::nullopt},
      {"jajajaja, qué risa", 0},
      {"Golazo del rey", 5},
      {"el rey del golazo", 5},
      {"GOL!!!", 5},
      {"¿Qué pasó?", 1},
      {"no PUEDE ser", 1},
      {"golf", std::nullopt},
      {"increíble", 2},
      {"incrêible", std::nullopt},  // other accents are not folded
      {"CORAZÓN", 8},
      {"te_quiero", 8},  // the underscore is no letter: a space
      {"", std::nullopt},
      {"🎮 gaming 🎮", 19},
      {"año 2024 cien", 15},
  };
  // Whole words decide: "JAJAJA" matches but the longer "jajajajaja" does not, and "golf" is not
  // taken for "gol". The two rows with "golazo" hold the same words in opposite order and give the
  // same group.
  for (const auto& [text, group] : cases) EXPECT_EQ(sticker_group_for(text), group) << text;
  // Letters become lower case, acute accents are dropped while ç and à stay, and runs of anything
  // else shrink to one space. The space kept at both ends means that the first and last words are
  // bounded like those in the middle.
  EXPECT_EQ(sticker_match_text("  ¡Qué   PASÓ!\tçà "), " que paso ça ");
}

TEST(CaptionImage, AStickerSitsCentredAboveTheCaption) {
  CaptionStyle style = caption_style_named("classic");
  style.emojis = true;
  // The sticker text is passed here too, but this style has emojis off, so it is ignored.
  const auto without = draw("JAJAJA", caption_style_named("classic"), "JAJAJA");
  const auto with = draw("JAJAJA", style, "JAJAJA");
  // 120 rows of sticker and a gap of 6.
  ASSERT_EQ(with.height, without.height + 126);
  const auto sticker = resample_sticker(*decode_rgba_png(sticker_png(0)));
  // The sticker starts at column 480 because (1080 - 120) / 2 = 480. It must arrive unblended,
  // pixel for pixel.
  for (std::uint32_t y = 0; y < 120; ++y)
    for (std::uint32_t x = 0; x < 120; ++x) ASSERT_EQ(at(with, 480 + x, y), at(sticker, x, y));
  const auto [first, last] = inked_columns(with);
  EXPECT_GE(first, 0);
  for (std::uint32_t y = 120; y < 126; ++y) EXPECT_EQ(at(with, 540, y).a, 0);
  // Below the gap, the caption must be the picture without a sticker moved down by 126 rows.
  // Looking at every seventh column keeps the loop short.
  for (std::uint32_t y = 0; y < without.height; ++y)
    for (std::uint32_t x = 0; x < 1080; x += 7) ASSERT_EQ(at(with, x, y + 126), at(without, x, y));
  // No keyword: unchanged.
  EXPECT_EQ(draw("NADA", style, "NADA").height, without.height);
  // Every compiled-in picture is a 128 x 128 RGBA PNG.
  for (std::size_t group = 0; group < kStickerGroups; ++group) {
    const auto picture = decode_rgba_png(sticker_png(group));
    ASSERT_TRUE(picture) << group;
    EXPECT_EQ(picture->width, 128u);
    EXPECT_EQ(picture->height, 128u);
  }
}

TEST(CaptionImage, StickerResamplingWeighsByAlpha) {
  // Columns 0-59 opaque red, the rest transparent green: the blend never
  // turns the red's edge green, and the fully covered parts stay exact.
  RgbaImage half = transparent_image(128, 128);
  for (std::uint32_t y = 0; y < 128; ++y)
    for (std::uint32_t x = 0; x < 128; ++x) {
      // The transparent half still carries green in its colour bytes. A blend that ignored alpha
      // would mix that green into the edge.
      std::uint8_t* p = &half.rgba[(y * 128 + x) * 4];
      p[0] = x < 60 ? 255 : 0;
      p[1] = x < 60 ? 0 : 255;
      p[3] = x < 60 ? 255 : 0;
    }
  const auto small = resample_sticker(half);
  EXPECT_EQ(small.width, 120u);
  EXPECT_EQ(small.height, 120u);
  EXPECT_EQ(at(small, 10, 10), (Px{255, 0, 0, 255}));
  // This column lies wholly in the transparent half, and its hidden green is cleared to zero.
  EXPECT_EQ(at(small, 110, 10), (Px{0, 0, 0, 0}));
  // Output column 56 reads source 59.77: 0.23 of red, 0.77 of nothing.
  EXPECT_EQ(at(small, 56, 10), (Px{255, 0, 0, 60}));
}

TEST(CaptionImage, FullUnicodeCasing) {
  // Upper case can be longer than the source, as ß turns into two letters, so the mapping cannot
  // go character by character in place.
  EXPECT_EQ(caption_case("ñandú straße ǆ", caption_style_named("classic")), "ÑANDÚ STRASSE Ǆ");
  EXPECT_EQ(caption_case("ñandú", caption_style_named("box")), "ñandú");
}

TEST(CaptionImage, PhraseFilesShareTheTallestHeightOnlyWithStickers) {
  CaptionStyle style = caption_style_named("classic");
  style.emojis = true;
  const std::vector<CaptionCue> cues = {{0, 1, "HOLA"}, {1, 2, "JAJAJA"}, {2, 3, "ADIOS"}};
  std::vector<RgbaImage> images;
  std::uint32_t tallest = 0;
  // "JAJAJA" brings a sticker and the other two do not, so the heights differ and the padding has
  // something to do.
  for (const auto& cue : cues) {
    images.push_back(draw(cue.text, style, cue.text));
    tallest = std::max(tallest, images.back().height);
  }
  test::TempDir dir;
  // The pictures are drawn once and written twice; the style given to the writer alone decides on
  // padding. The second pass reuses the folder, so it also replaces the files of the first.
  for (bool emojis : {true, false}) {
    style.emojis = emojis;
    auto written = write_caption_pngs(cues, images, dir.path(), tallest, style);
    ASSERT_TRUE(written) << written.error();
    ASSERT_EQ(written->size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ((*written)[i].png, dir.path() / fmt::format("cap_{:03}.png", i));
      EXPECT_DOUBLE_EQ((*written)[i].start, cues[i].start);
      const auto picture = decode_rgba_png(test::read_file((*written)[i].png));
      ASSERT_TRUE(picture);
      EXPECT_EQ(picture->height, emojis ? tallest : images[i].height);
      // Padding goes on top: the text keeps its distance from the bottom edge.
      EXPECT_EQ(at(*picture, 0, 0).a, 0);
    }
  }
  // Fewer pictures than cues: pairs stop at the shorter list. A folder that
  // cannot be written fails.
  style.emojis = false;
  EXPECT_EQ(write_caption_pngs(cues, {images[0]}, dir.path(), tallest, style)->size(), 1u);
  auto failed = write_caption_pngs(cues, images, dir.path() / "missing", tallest, style);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "No such file or directory");
  // Two that cannot be written, for two reasons: the error is the earlier
  // picture's, whichever thread got there first.
  test::TempDir blocked;
  // A folder under the second picture's name makes that write fail with "Is a directory". The
  // third name is a link to a file that does not exist, and its different error must not be the
  // one reported.
  fs::create_directory(blocked.path() / "cap_001.png");
  fs::create_symlink(blocked.path() / "elsewhere.png", blocked.path() / "cap_002.png");
  failed = write_caption_pngs(cues, images, blocked.path(), tallest, style);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Is a directory");
}

// A series drawn on several threads, each with its own copy of the font,
// gives byte for byte the pictures drawn one by one: emphasis, stickers, line
// breaks and many pictures sharing letters.
TEST(CaptionImage, ASeriesOnThreadsMatchesOneByOne) {
  CaptionStyle style = caption_style_named("classic");
  style.emojis = true;
  const char* words[] = {"HOLA", "QUÉ", "TAL", "GOLAZO", "JAJAJA", "ÑANDÚ", "MIRA\nESTO", "FUEGO", ""};
  std::vector<CaptionPicture> pictures;
  for (int i = 0; i < 30; ++i) {
    // As i grows by nine, each word takes both places once, because 7 and 9 share no factor. The
    // pairs then repeat with the emphasis on the other word, since i and i + 9 differ in parity.
    const std::string a = words[i % 9], b = words[(i * 7 + 3) % 9];
    pictures.push_back({{{a + " ", i % 2 == 0}, {b, i % 2 == 1}}, a + " " + b});
  }
  auto drawn = render_caption_images(dejavu(), pictures, style);
  ASSERT_TRUE(drawn) << drawn.error();
  ASSERT_EQ(drawn->size(), pictures.size());
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    const RgbaImage one = render_caption_image(dejavu(), pictures[i].segments, style, pictures[i].sticker_text);
    EXPECT_EQ((*drawn)[i].height, one.height) << i;
    // Compared as a plain truth value, so a failure names the picture instead of printing its
    // whole pixel buffer.
    EXPECT_TRUE((*drawn)[i].rgba == one.rgba) << "picture " << i << " differs";
  }
  // An empty series is a success with no pictures, not an error.
  EXPECT_TRUE(render_caption_images(dejavu(), {}, style)->empty());
}

}  // namespace
}  // namespace kv

namespace kv {
namespace {

TEST(CaptionStyles, TheSixNamedStyles) {
  const Rgb white{0xff, 0xff, 0xff}, yellow{0xff, 0xd6, 0x0a}, orange{0xff, 0x8a, 0x3d};
  struct Case {
    const char* id;
    bool outline, box, upper, centered;
    Rgb text, emphasis;
  };
  // The four flags stand in the order outline, box, upper, centered, followed by the text and
  // emphasis colours.
  const Case cases[] = {
      {"classic", true, false, true, false, white, yellow}, {"yellow", true, false, true, false, yellow, white},
      {"orange", true, false, true, false, orange, yellow}, {"center", true, false, true, true, white, yellow},
      {"box", false, true, false, false, white, yellow},    {"clean", false, false, false, false, white, yellow},
      // Anything else, whatever its case, looks classic.
      {"Classic", true, false, true, false, white, yellow}, {"neon", true, false, true, false, white, yellow},
      {"", true, false, true, false, white, yellow},
  };
  for (const auto& c : cases) {
    const CaptionStyle style = caption_style_named(c.id);
    EXPECT_EQ(style.outline, c.outline) << c.id;
    EXPECT_EQ(style.box, c.box) << c.id;
    EXPECT_EQ(style.upper, c.upper) << c.id;
    EXPECT_EQ(style.centered, c.centered) << c.id;
    EXPECT_EQ(style.text_color, c.text) << c.id;
    EXPECT_EQ(style.emphasis_color, c.emphasis) << c.id;
    EXPECT_EQ(style.outline_color, (Rgb{0, 0, 0})) << c.id;
    EXPECT_EQ(style.box_color, (std::array<std::uint8_t, 4>{0, 0, 0, 190})) << c.id;
    // Names do not switch stickers on, which is why the tests above set emojis themselves.
    EXPECT_FALSE(style.emojis) << c.id;
  }
}

}  // namespace
}  // namespace kv
