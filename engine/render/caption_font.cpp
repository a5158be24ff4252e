/*
 * Loads one system font through FreeType, breaks caption text into centred lines and rasterises
 * single glyphs. parse builds the FreeType state in Impl, both for load and for copy. layout gives
 * positions, box sizes and glyph indices but no pixels; rasterise turns such an index into
 * coverage and keeps it in Impl. Both load glyphs into the face's one glyph slot, so these const
 * methods still change shared state and a font must not serve two threads at once.
 */
#include "engine/render/caption_font.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <system_error>
#include <unordered_map>

#include <sys/stat.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <fmt/format.h>

#include "engine/base/files.h"
#include "engine/base/os_error.h"
#include "engine/base/utf8.h"

namespace fs = std::filesystem;

namespace kv {

namespace {

constexpr std::array<std::string_view, 6> kCandidates = {
    "/System/Library/Fonts/Supplemental/Arial Black.ttf",
    "/Library/Fonts/Arial Black.ttf",
    "/System/Library/Fonts/Supplemental/Arial Bold.ttf",
    "C:\\Windows\\Fonts\\ariblk.ttf",
    "C:\\Windows\\Fonts\\arialbd.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
};

// The code points of UTF-8 text; an invalid part reads as U+FFFD.
std::vector<char32_t> code_points(std::string_view text) {
  std::vector<char32_t> out;
  // The loop has no step of its own: next_code_point must move at forward, over invalid bytes too,
  // or it would not end.
  for (std::size_t at = 0; at < text.size();) out.push_back(next_code_point(text, at).value_or(U'\uFFFD'));
  return out;
}

bool is_break_space(char32_t c) { return c == ' ' || c == '\t' || c == 0x3000; }

// FreeType's own words for its error codes (its error list, expanded here).
const char* freetype_error_words(FT_Error error) {
#undef FTERRORS_H_
#define FT_ERRORDEF(e, v, s) \
  case v:                    \
    return s;
#define FT_ERROR_START_LIST switch (error) {
#define FT_ERROR_END_LIST }
#include FT_ERRORS_H
  return nullptr;
}

std::string freetype_error_text(FT_Error error) {
  const char* text = freetype_error_words(error);
  return text ? fmt::format("font: {}", text) : fmt::format("font: error {}", error);
}

}  // namespace

struct CaptionFont::Impl {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  // FreeType reads the face from this memory for its whole life; copies of
  // the font share it.
  std::shared_ptr<const std::string> bytes;
  // rasterise hands out references into this map; an unordered_map keeps its elements in place
  // when it grows, so they stay valid.
  std::unordered_map<std::uint32_t, Bitmap> bitmaps;
  // The face goes first because FT_Done_FreeType also frees the library's faces. The null checks
  // serve a parse that failed halfway, and bytes is released only after this body.
  ~Impl() {
    if (face) FT_Done_Face(face);
    if (library) FT_Done_FreeType(library);
  }
};

CaptionFont::CaptionFont(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
CaptionFont::~CaptionFont() = default;
CaptionFont::CaptionFont(CaptionFont&&) noexcept = default;
CaptionFont& CaptionFont::operator=(CaptionFont&&) noexcept = default;

std::span<const std::string_view> caption_font_candidates() { return kCandidates; }

std::expected<CaptionFont, std::string> CaptionFont::load(std::span<const std::string_view> candidates) {
  std::optional<fs::path> chosen;
  for (std::string_view candidate : candidates) {
    struct stat st {};
    if (::stat(std::string(candidate).c_str(), &st) == 0) {
      chosen = fs::path(candidate);
      break;
    }
  }
  if (!chosen) return std::unexpected("no bold system font for captions");
  auto bytes = read_file(*chosen);
  if (!bytes) return std::unexpected(os_error_text(bytes.error()));

  return parse(std::make_shared<const std::string>(std::move(*bytes)));
}

std::expected<CaptionFont, std::string> CaptionFont::copy() const { return parse(impl_->bytes); }

std::expected<CaptionFont, std::string> CaptionFont::parse(std::shared_ptr<const std::string> bytes) {
  auto impl = std::make_unique<Impl>();
  impl->bytes = std::move(bytes);
  if (FT_Error e = FT_Init_FreeType(&impl->library)) return std::unexpected(freetype_error_text(e));
  if (FT_Error e = FT_New_Memory_Face(impl->library, reinterpret_cast<const FT_Byte*>(impl->bytes->data()),
                                      static_cast<FT_Long>(impl->bytes->size()), 0, &impl->face))
    return std::unexpected(freetype_error_text(e));
  if (!FT_IS_SCALABLE(impl->face)) return std::unexpected("font: not a scalable font");
  if (FT_Error e = FT_Set_Pixel_Sizes(impl->face, 0, static_cast<FT_UInt>(kPixelSize)))
    return std::unexpected(freetype_error_text(e));
  return CaptionFont(std::move(impl));
}

// With 2048 units per em and a height of 2400 units this gives 2400 * 84 / 2048 = 98.4375 px, not
// rounded.
double CaptionFont::line_advance() const {
  const FT_Face face = impl_->face;
  const double scale = kPixelSize / face->units_per_EM;
  return face->height * scale;  // ascender - descender + line gap, in font units
}

CaptionFont::Layout CaptionFont::layout(std::span<const Run> runs) const {
  const FT_Face face = impl_->face;
  const double scale = kPixelSize / face->units_per_EM;
  const double ascent = face->ascender * scale;

  // Every character with its glyph, advance and bitmap box.
  struct Item {
    char32_t c;
    std::uint8_t tag;
    std::uint32_t index;
    double advance;
    double left, top;  // bitmap offset from the pen on the baseline (top upwards)
    std::uint32_t width, height;
  };
  std::vector<Item> items;
  for (const Run& run : runs) {
    for (char32_t c : code_points(run.text)) {
      // A line feed, or a glyph that fails to load, keeps zero advance and an empty box but stays
      // in the list.
      Item item{c, run.tag, 0, 0, 0, 0, 0, 0};
      if (c != '\n') {
        item.index = FT_Get_Char_Index(face, c);
        if (FT_Load_Glyph(face, item.index, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) == 0) {
          // 16.16 fixed point: 3276800 is 50 px.
          item.advance = face->glyph->linearHoriAdvance / 65536.0;
          // The rasteriser's bitmap covers the outline's control box rounded
          // outwards to whole pixels, drawn with the pen at the origin.
          FT_BBox box;
          FT_Outline_Get_CBox(&face->glyph->outline, &box);
          // Outline units are 1/64 px. An xMin of -70 goes down to -128 and an xMax of 130 up to
          // 192, giving left -2 and width 5.
          const FT_Pos x_min = box.xMin & ~63, y_min = box.yMin & ~63;
          const FT_Pos x_max = (box.xMax + 63) & ~63, y_max = (box.yMax + 63) & ~63;
          if (face->glyph->outline.n_points > 0 && x_max > x_min && y_max > y_min) {
            item.left = static_cast<double>(x_min >> 6);
            item.top = static_cast<double>(y_max >> 6);
            item.width = static_cast<std::uint32_t>((x_max - x_min) >> 6);
            item.height = static_cast<std::uint32_t>((y_max - y_min) >> 6);
          }
        }
      }
      items.push_back(item);
    }
  }

  // Lines: [begin, end) of items, and the width their ink and spaces take
  // (white space at a line's end does not count).
  struct Line {
    std::size_t begin, end;
    double width;
  };
  std::vector<Line> lines;
  // A text without a single visible character has no lines at all.
  const bool blank = std::all_of(items.begin(), items.end(),
                                 [](const Item& item) { return item.c == '\n' || is_break_space(item.c); });
  std::size_t begin = 0;
  // begin may equal the item count: a text ending in a line feed gets a last, empty line.
  while (!blank && begin <= items.size()) {
    double pen = 0;
    std::size_t i = begin;
    std::size_t last_break = std::string::npos;  // index after the last space run
    bool hard = false;
    for (; i < items.size(); ++i) {
      if (items[i].c == '\n') {
        hard = true;
        break;
      }
      // White space does not start a wrap and may hang past the edge. i > begin keeps at least one
      // character on the line, so a glyph wider than 940 px cannot stall the loop.
      if (!is_break_space(items[i].c) && pen + items[i].advance > kLineWidth && i > begin) {
        // Back to the start of the word that did not fit; without a space on this line the word is
        // cut at i.
        if (last_break != std::string::npos && last_break > begin) i = last_break;
        break;
      }
      pen += items[i].advance;
      // Only the end of a space run is a break, so a wrapped line does not begin with the rest of
      // the spaces.
      if (is_break_space(items[i].c) && (i + 1 == items.size() || !is_break_space(items[i + 1].c)))
        last_break = i + 1;
    }
    std::size_t end = i;
    double width = 0;
    std::size_t ink_end = end;
    while (ink_end > begin && is_break_space(items[ink_end - 1].c)) --ink_end;
    for (std::size_t k = begin; k < ink_end; ++k) width += items[k].advance;
    lines.push_back({begin, end, width});
    if (hard) {
      begin = end + 1;  // past the line feed
      continue;
    }
    if (end >= items.size()) break;
    begin = end;
  }

  Layout out;
  const double advance = line_advance();
  for (std::size_t l = 0; l < lines.size(); ++l) {
    const Line& line = lines[l];
    double pen = (kLineWidth - line.width) / 2;
    const double baseline = l * advance + ascent;
    for (std::size_t k = line.begin; k < line.end; ++k) {
      const Item& item = items[k];
      // Spaces have no box and only move the pen. item.top counts upwards from the baseline, y
      // downwards, so it is subtracted.
      if (item.width > 0 && item.height > 0)
        out.glyphs.push_back({pen + item.left, baseline - item.top, item.width, item.height, item.index, item.tag,
                              static_cast<std::uint32_t>(l)});
      pen += item.advance;
    }
  }
  out.height = lines.size() * advance;
  out.lines = static_cast<std::uint32_t>(lines.size());
  return out;
}

const CaptionFont::Bitmap& CaptionFont::rasterise(std::uint32_t glyph_index) const {
  const FT_Face face = impl_->face;
  // The empty entry is stored first, so a glyph that fails to load or render stays an empty bitmap
  // and is not tried again.
  auto [at, fresh] = impl_->bitmaps.try_emplace(glyph_index);
  Bitmap& out = at->second;
  if (!fresh) return out;
  // Same flags as in layout, so that the bitmap has the size of the box computed there.
  if (FT_Load_Glyph(face, glyph_index, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) return out;
  if (FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) != 0) return out;
  const FT_Bitmap& bitmap = face->glyph->bitmap;
  out.width = bitmap.width;
  out.height = bitmap.rows;
  out.coverage.resize(static_cast<std::size_t>(out.width) * out.height);
  // pitch is the byte distance between rows and can exceed the width; copying row by row leaves
  // the padding out.
  for (std::uint32_t row = 0; row < out.height; ++row)
    for (std::uint32_t col = 0; col < out.width; ++col)
      out.coverage[row * out.width + col] = bitmap.buffer[row * bitmap.pitch + col];
  return out;
}

}  // namespace kv
