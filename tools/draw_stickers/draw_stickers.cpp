// Draws the 20 caption stickers once, as 128 x 128 RGBA PNG files, from the
// colour bitmaps of Noto Color Emoji (Debian's fonts-noto-color-emoji):
//   draw_stickers /usr/share/fonts/truetype/noto/NotoColorEmoji.ttf resources/stickers
// The pictures are committed; this tool is only run to draw them again.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <vector>

#include <fmt/format.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include "engine/base/files.h"
#include "engine/render/png_io.h"

namespace {

// The picture of each sticker group, in the groups' order.
constexpr char32_t kEmoji[20] = {
    0x1F602,  // face with tears of joy
    0x1F631,  // face screaming in fear
    0x1F92F,  // exploding head
    0x1F480,  // skull
    0x1F3C6,  // trophy
    0x26BD,   // soccer ball
    0x1F525,  // fire
    0x1F4B0,  // money bag
    0x2764,   // red heart
    0x1F60D,  // smiling face with heart-shaped eyes
    0x1F62D,  // loudly crying face
    0x1F621,  // pouting (angry red) face
    0x1F440,  // eyes
    0x1F914,  // thinking face
    0x1F64F,  // folded hands
    0x1F4AF,  // hundred points
    0x1F680,  // rocket
    0x1F451,  // crown
    0x1F44F,  // clapping hands
    0x1F3AE,  // video game
};

constexpr int kSide = 128;

// The glyph's premultiplied BGRA bitmap fitted into kSide x kSide (centred,
// aspect kept) by area averaging, as straight RGBA.
kv::RgbaImage fit(const FT_Bitmap& bitmap) {
  const double scale = std::min(static_cast<double>(kSide) / bitmap.width, static_cast<double>(kSide) / bitmap.rows);
  const int w = static_cast<int>(std::lround(bitmap.width * scale));
  const int h = static_cast<int>(std::lround(bitmap.rows * scale));
  const int ox = (kSide - w) / 2, oy = (kSide - h) / 2;
  kv::RgbaImage out = kv::transparent_image(kSide, kSide);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // The source area this pixel covers.
      const double sx0 = x / scale, sx1 = (x + 1) / scale, sy0 = y / scale, sy1 = (y + 1) / scale;
      double sum[4] = {0, 0, 0, 0}, weight = 0;
      for (int sy = static_cast<int>(sy0); sy < std::min<int>(static_cast<int>(std::ceil(sy1)), bitmap.rows); ++sy) {
        const double wy = std::min<double>(sy + 1, sy1) - std::max<double>(sy, sy0);
        for (int sx = static_cast<int>(sx0); sx < std::min<int>(static_cast<int>(std::ceil(sx1)), bitmap.width);
             ++sx) {
          const double wx = std::min<double>(sx + 1, sx1) - std::max<double>(sx, sx0);
          const unsigned char* p = bitmap.buffer + sy * bitmap.pitch + sx * 4;  // B, G, R, A premultiplied
          for (int c = 0; c < 4; ++c) sum[c] += p[c] * wx * wy;
          weight += wx * wy;
        }
      }
      if (weight <= 0) continue;
      const double a = sum[3] / weight;
      std::uint8_t* q = &out.rgba[((oy + y) * kSide + ox + x) * 4];
      if (a <= 0) continue;
      q[0] = static_cast<std::uint8_t>(std::clamp(std::lround(sum[2] / weight * 255 / a), 0L, 255L));
      q[1] = static_cast<std::uint8_t>(std::clamp(std::lround(sum[1] / weight * 255 / a), 0L, 255L));
      q[2] = static_cast<std::uint8_t>(std::clamp(std::lround(sum[0] / weight * 255 / a), 0L, 255L));
      q[3] = static_cast<std::uint8_t>(std::clamp(std::lround(a), 0L, 255L));
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: draw_stickers NotoColorEmoji.ttf output-folder\n");
    return 2;
  }
  FT_Library library;
  FT_Face face;
  if (FT_Init_FreeType(&library) || FT_New_Face(library, argv[1], 0, &face)) {
    std::fprintf(stderr, "cannot open %s\n", argv[1]);
    return 1;
  }
  if (face->num_fixed_sizes < 1 || FT_Select_Size(face, 0)) {
    std::fprintf(stderr, "no colour bitmaps in %s\n", argv[1]);
    return 1;
  }
  const std::filesystem::path folder = argv[2];
  std::filesystem::create_directories(folder);
  for (int i = 0; i < 20; ++i) {
    if (FT_Load_Char(face, kEmoji[i], FT_LOAD_COLOR) || face->glyph->bitmap.pixel_mode != FT_PIXEL_MODE_BGRA) {
      std::fprintf(stderr, "no colour glyph for U+%X\n", static_cast<unsigned>(kEmoji[i]));
      return 1;
    }
    const auto file = folder / fmt::format("sticker_{:02}.png", i);
    if (auto written = kv::write_png(file, fit(face->glyph->bitmap)); !written) {
      std::fprintf(stderr, "%s: %s\n", file.c_str(), written.error().c_str());
      return 1;
    }
  }
  FT_Done_Face(face);
  FT_Done_FreeType(library);
  return 0;
}
