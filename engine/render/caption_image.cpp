/*
 * Draws captions as RGBA pictures and saves them. render_caption_image rasterises ordinary and
 * emphasised glyphs into two coverage planes, grows an outline from their maximum, blends the
 * layers back to front and, with stickers on, passes the result to with_sticker.
 * render_caption_images repeats that for a series through parallel_for, and write_caption_pngs
 * writes the pictures and pairs them with their cues' times. The drawing code does not look at
 * style.upper, so a caller runs caption_case on the text first.
 */
#include "engine/render/caption_image.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "engine/base/parallel_for.h"
#include "engine/render/embedded_data.h"
#include "engine/render/stickers.h"

namespace kv {

namespace {

constexpr std::uint32_t kWidth = 1080;
constexpr int kMargin = 11;
constexpr int kLineLeft = 70;  // the 940 px line box, centred on the canvas
// Signed, so that ink_lo - kOutlineReach can go below 0 before it is clamped.
constexpr long kOutlineReach = 7;
// Has to stay at least kOutlineReach: the drawing loop covers the ink widened by this amount, and
// a longer outline would be cut off at its sides.
constexpr long kBoxPad = 21;
constexpr int kStickerRows = 126;  // 120 of picture and 6 of space above the text
constexpr int kFrameRows = 1920;

using Plane = std::vector<float>;

// The largest value within kOutlineReach on either side, along rows (step 1)
// or columns (step width), clipped to the canvas; only columns from..to
// (inclusive) are computed, the rest stays 0.
Plane running_max(const Plane& in, std::uint32_t width, std::uint32_t height, bool along_rows, std::uint32_t from,
                  std::uint32_t to) {
  Plane out(in.size(), 0.0f);
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::size_t row = static_cast<std::size_t>(y) * width;
    for (std::uint32_t x = from; x <= to; ++x) {
      float best = 0;
      if (along_rows) {
        const std::uint32_t lo = x >= kOutlineReach ? x - kOutlineReach : 0;
        // Both ends are inclusive. In a 1080-wide row, x = 3 looks at columns 0 to 10 and x = 1078
        // at 1071 to 1079.
        const std::uint32_t hi = std::min<std::uint32_t>(x + kOutlineReach, width - 1);
        for (std::uint32_t j = lo; j <= hi; ++j) best = std::max(best, in[row + j]);
      } else {
        const std::uint32_t lo = y >= kOutlineReach ? y - kOutlineReach : 0;
        const std::uint32_t hi = std::min<std::uint32_t>(y + kOutlineReach, height - 1);
        for (std::uint32_t j = lo; j <= hi; ++j) best = std::max(best, in[static_cast<std::size_t>(j) * width + x]);
      }
      out[row + x] = best;
    }
  }
  return out;
}

struct Pixel {
  float a = 0;
  float r = 0, g = 0, b = 0;
};

// Source-over blending with straight, not premultiplied, colour, hence the division by the new
// alpha. White at 0.5 over opaque black gives na = 0.5 + 1 * 0.5 = 1 and red = (1 * 0.5 + 0 * 0.5)
// / 1 = 0.5.
void over(Pixel& p, Rgb colour, float a) {
  if (a <= 0) return;
  const float na = a + p.a * (1 - a);
  if (na > 0) {
    const float keep = p.a * (1 - a);
    p.r = (colour.r / 255.0f * a + p.r * keep) / na;
    p.g = (colour.g / 255.0f * a + p.g * keep) / na;
    p.b = (colour.b / 255.0f * a + p.b * keep) / na;
  }
  p.a = na;
}

// Rounds to nearest, so 0.5 becomes 128; the cap catches blends that float rounding pushes a
// little above 1.
std::uint8_t to_byte(float v) { return static_cast<std::uint8_t>(std::min(std::lround(v * 255.0f), 255L)); }

// When no sticker fits or its PNG does not decode, the caption comes back without the 126 extra
// rows, so pictures of one series can differ in height for this reason too.
RgbaImage with_sticker(RgbaImage caption, std::string_view sticker_text) {
  const auto group = sticker_group_for(sticker_text);
  if (!group) return caption;
  const auto picture = decode_rgba_png(sticker_png(*group));
  if (!picture) return caption;
  RgbaImage out = transparent_image(kWidth, caption.height + kStickerRows);
  // Column 480 centres a picture 120 pixels wide: (1080 - 120) / 2.
  paste(out, resample_sticker(*picture), 480, 0);
  paste(out, caption, 0, kStickerRows);
  return out;
}

}  // namespace

std::string caption_case(std::string_view text, const CaptionStyle& style) {
  if (!style.upper) return std::string(text);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), text.size()));
  // The root locale keeps the result independent of the machine's language settings. The text can
  // grow: a German sharp s becomes SS.
  u.toUpper(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

RgbaImage render_caption_image(const CaptionFont& font, const std::vector<CaptionSegment>& segments,
                               const CaptionStyle& style, std::string_view sticker_text) {
  std::vector<CaptionFont::Run> runs;
  // The tag set here comes back on each glyph of the run and later picks the plane it is drawn
  // into.
  for (const auto& segment : segments)
    if (!segment.text.empty()) runs.push_back({segment.text, segment.emphasised ? std::uint8_t{1} : std::uint8_t{0}});
  CaptionFont::Layout layout = font.layout(runs);
  // No caption is taller than the frame: lines that would not fit are dropped.
  const double room = kFrameRows - 2 * kMargin - (style.emojis ? kStickerRows : 0);
  // The room is 1898 rows, or 1772 with stickers on, whether or not a sticker is found later. A
  // line advance of 100 would allow 18 or 17 lines.
  const auto fitting = static_cast<std::uint32_t>(std::floor(room / font.line_advance()));
  if (layout.lines > fitting) {
    std::erase_if(layout.glyphs, [&](const CaptionFont::Glyph& g) { return g.line >= fitting; });
    layout.lines = fitting;
    layout.height = fitting * font.line_advance();
  }

  // The 11 margin rows are more than the 7 the outline needs above and below the text.
  const std::uint32_t height = static_cast<std::uint32_t>(std::ceil(layout.height)) + 2 * kMargin;
  const std::size_t pixels = static_cast<std::size_t>(kWidth) * height;
  // Kept apart so that each can be blended in its own colour, while the outline and the box are
  // worked out from both together.
  Plane ordinary(pixels, 0), emphasis(pixels, 0);
  // The columns any glyph reaches: nothing outside them (beyond the outline
  // and the box's padding) is ever drawn, so the work stays near the text.
  long ink_lo = kWidth, ink_hi = -1;
  for (const auto& glyph : layout.glyphs) {
    const auto& bitmap = font.rasterise(glyph.index);
    Plane& plane = glyph.tag ? emphasis : ordinary;
    const long left = std::lround(glyph.x + kLineLeft);
    const long top = std::lround(glyph.y) + kMargin;
    if (bitmap.width > 0 && bitmap.height > 0) {
      ink_lo = std::min(ink_lo, std::max(left, 0L));
      ink_hi = std::max(ink_hi, std::min(left + static_cast<long>(bitmap.width) - 1, static_cast<long>(kWidth) - 1));
    }
    for (std::uint32_t row = 0; row < bitmap.height; ++row) {
      const long y = top + row;
      if (y < 0 || y >= static_cast<long>(height)) continue;
      for (std::uint32_t col = 0; col < bitmap.width; ++col) {
        const long x = left + col;
        if (x < 0 || x >= static_cast<long>(kWidth)) continue;
        float& v = plane[static_cast<std::size_t>(y) * kWidth + x];
        // Where glyphs overlap, the stronger coverage wins instead of the sum, which keeps values
        // within 0 to 1.
        v = std::max(v, bitmap.coverage[row * bitmap.width + col] / 255.0f);
      }
    }
  }

  RgbaImage image = transparent_image(kWidth, height);
  // Text without ink still gives a picture of full width, and can still carry a sticker. Leaving
  // here also keeps ink_hi = -1 away from the unsigned cast in the box loop, where it would become
  // a huge column number.
  if (ink_hi < ink_lo) return style.emojis ? with_sticker(std::move(image), sticker_text) : image;
  const auto reach_lo = static_cast<std::uint32_t>(std::max(ink_lo - kOutlineReach, 0L));
  const auto reach_hi = static_cast<std::uint32_t>(std::min(ink_hi + kOutlineReach, static_cast<long>(kWidth) - 1));

  Plane combined(pixels);
  for (std::size_t i = 0; i < pixels; ++i) combined[i] = std::max(ordinary[i], emphasis[i]);
  Plane outline;
  if (style.outline) {
    // A row pass followed by a column pass gives the maximum over a 15 x 15 square with 30 reads a
    // pixel instead of 225. The column pass reads only columns that the row pass has filled.
    outline = running_max(running_max(combined, kWidth, height, true, reach_lo, reach_hi), kWidth, height, false,
                          reach_lo, reach_hi);
  }

  long box_from = -1, box_to = -1;  // covered columns, padded
  if (style.box) {
    long first = -1, last = -1;
    // The ink range comes from whole glyph bitmaps, which may have empty edge columns; this scan
    // finds the first and last column with real coverage.
    for (auto x = static_cast<std::uint32_t>(ink_lo); x <= static_cast<std::uint32_t>(ink_hi); ++x) {
      for (std::uint32_t y = 0; y < height; ++y) {
        if (combined[static_cast<std::size_t>(y) * kWidth + x] > 0) {
          if (first < 0) first = x;
          last = x;
          break;
        }
      }
    }
    if (first >= 0) {
      // Ink in columns 300 to 700 gives a box from 279 to 721.
      box_from = std::max(first - kBoxPad, 0L);
      box_to = std::min(last + kBoxPad, static_cast<long>(kWidth) - 1);
    }
  }

  const Rgb box_rgb{style.box_color[0], style.box_color[1], style.box_color[2]};
  const float box_alpha = style.box_color[3] / 255.0f;
  const auto draw_lo = static_cast<std::uint32_t>(std::max(ink_lo - kBoxPad, 0L));
  const auto draw_hi = static_cast<std::uint32_t>(std::min(ink_hi + kBoxPad, static_cast<long>(kWidth) - 1));
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = draw_lo; x <= draw_hi; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * kWidth + x;
      Pixel p;
      // Only the column is tested, so the box fills the picture's whole height, margins included.
      // The order of the calls from here on is the layer order, back to front.
      if (box_from >= 0 && static_cast<long>(x) >= box_from && static_cast<long>(x) <= box_to)
        over(p, box_rgb, box_alpha);
      if (style.outline) over(p, style.outline_color, outline[i]);
      over(p, style.text_color, ordinary[i]);
      over(p, style.emphasis_color, emphasis[i]);
      if (p.a <= 0) continue;
      std::uint8_t* out = &image.rgba[i * 4];
      out[0] = to_byte(p.r);
      out[1] = to_byte(p.g);
      out[2] = to_byte(p.b);
      out[3] = to_byte(p.a);
    }
  }
  return style.emojis ? with_sticker(std::move(image), sticker_text) : image;
}

std::expected<std::vector<RgbaImage>, std::string> render_caption_images(const CaptionFont& font,
                                                                         const std::vector<CaptionPicture>& pictures,
                                                                         const CaptionStyle& style) {
  // Capped at the number of pictures, so that no font is copied for a worker that would have
  // nothing to draw.
  const unsigned workers = static_cast<unsigned>(std::min<std::size_t>(small_pool_workers(), pictures.size()));
  // Worker 0 draws with the caller's font, the others with copies: a font's
  // glyph store and FreeType face are not for two threads at once.
  std::vector<CaptionFont> copies;
  for (unsigned worker = 1; worker < workers; ++worker) {
    auto copy = font.copy();
    if (!copy) return std::unexpected(copy.error());
    copies.push_back(std::move(*copy));
  }
  std::vector<RgbaImage> images(pictures.size());
  parallel_for(pictures.size(), workers, [&](std::size_t i, unsigned worker) {
    const CaptionFont& own = worker == 0 ? font : copies[worker - 1];
    // The vector has its full size before the threads start and each task writes only its own
    // element, so no lock is needed and the order of the pictures is kept.
    images[i] = render_caption_image(own, pictures[i].segments, style, pictures[i].sticker_text);
  });
  return images;
}

std::expected<std::vector<PhraseCaption>, std::string> write_caption_pngs(const std::vector<CaptionCue>& cues,
                                                                          const std::vector<RgbaImage>& images,
                                                                          const std::filesystem::path& folder,
                                                                          std::uint32_t tallest,
                                                                          const CaptionStyle& style) {
  // Cues without a picture, or pictures without a cue, are left out.
  const std::size_t count = std::min(cues.size(), images.size());
  // Three digits is a minimum width: index 7 gives cap_007.png and index 1000 gives cap_1000.png.
  const auto file = [&](std::size_t i) { return folder / fmt::format("cap_{:03}.png", i); };
  // One result per picture, read only after the threads are done, so the error returned does not
  // depend on which thread failed first.
  std::vector<std::expected<void, std::string>> written(count);
  parallel_for(count, small_pool_workers(), [&](std::size_t i, unsigned) {
    if (style.emojis && images[i].height < tallest) {
      RgbaImage padded = transparent_image(kWidth, tallest);
      // Padding above keeps the text on the same bottom line from picture to picture: with a
      // tallest of 426, a 300-row picture is pasted at row 126.
      paste(padded, images[i], 0, tallest - images[i].height);
      written[i] = write_png(file(i), padded);
    } else {
      written[i] = write_png(file(i), images[i]);
    }
  });
  std::vector<PhraseCaption> out;
  for (std::size_t i = 0; i < count; ++i) {
    if (!written[i]) return std::unexpected(written[i].error());
    out.push_back({cues[i].start, cues[i].end, file(i)});
  }
  return out;
}

}  // namespace kv
