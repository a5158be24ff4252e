#pragma once
// 8-bit RGBA pictures and their PNG files (libpng). Any thread.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

// Rows top first, 4 bytes a pixel (R, G, B, straight alpha).
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

// A transparent picture (every byte 0).
RgbaImage transparent_image(std::uint32_t width, std::uint32_t height);
// Copies `source` into `target` with its top-left corner at (x, y); parts
// outside the target are dropped.
void paste(RgbaImage& target, const RgbaImage& source, std::int64_t x, std::int64_t y);

// A PNG file, 8 bits a channel, RGBA, not interlaced. Made anew (an earlier
// file at the path is replaced). The error is the system's or libpng's text.
std::expected<void, std::string> write_png(const std::filesystem::path& file, const RgbaImage& image);
std::expected<std::string, std::string> encode_png(const RgbaImage& image);
// A PNG that is 8-bit RGBA exactly (no conversion), or nothing.
std::optional<RgbaImage> decode_rgba_png(std::string_view bytes);
// Any PNG converted to 8-bit RGBA, or nothing (tests and tools).
std::optional<RgbaImage> decode_png_as_rgba(std::string_view bytes);

}  // namespace kv
