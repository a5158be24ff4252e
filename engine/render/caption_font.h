#pragma once
// The one typeface of burnt-in captions: a heavy sans-serif from the system's
// font folders, parsed by FreeType and used unhinted at 84 px per em, and our
// own line layout (940 px lines, word wrap, centred lines, hard breaks
// honoured). A CaptionFont belongs to one render and is used from one thread
// at a time; a render that draws on several threads gives each its own copy.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

// The candidate files, in the order they are tried.
std::span<const std::string_view> caption_font_candidates();

class CaptionFont {
 public:
  ~CaptionFont();
  CaptionFont(CaptionFont&&) noexcept;
  CaptionFont& operator=(CaptionFont&&) noexcept;

  // The first candidate that exists is read and parsed; a later one is never
  // tried once one exists. Errors: "no bold system font for captions", the
  // system's text when the chosen file cannot be read, the parser's text.
  static std::expected<CaptionFont, std::string> load(std::span<const std::string_view> candidates);
  // Another font of the same file, for another thread: parsed again from the
  // bytes already read (shared, read only), with a glyph store of its own.
  // The error is the parser's text.
  std::expected<CaptionFont, std::string> copy() const;

  // One text run of a layout; `tag` comes back on each of its glyphs.
  struct Run {
    std::string_view text;
    std::uint8_t tag = 0;
  };
  struct Glyph {
    double x = 0;  // top-left of the bitmap, y growing downwards
    double y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t index = 0;  // glyph index in the font
    std::uint8_t tag = 0;
    std::uint32_t line = 0;  // from 0
  };
  struct Layout {
    std::vector<Glyph> glyphs;
    double height = 0;  // lines x line advance
    std::uint32_t lines = 0;
  };
  // Lays the runs out one after another as one text: lines at most 940 px
  // wide, broken after white space (a word wider than a line is broken where
  // it must), centred within the 940 px, "\n" starting a new line.
  Layout layout(std::span<const Run> runs) const;

  struct Bitmap {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> coverage;  // 0..255, rows top first
  };
  // Kept for the font's life: a render draws the same letters many times.
  const Bitmap& rasterise(std::uint32_t glyph_index) const;

  // The font's line advance at 84 px: ascent - descent + line gap.
  double line_advance() const;

  static constexpr double kPixelSize = 84.0;
  static constexpr double kLineWidth = 940.0;

 private:
  struct Impl;
  explicit CaptionFont(std::unique_ptr<Impl> impl);
  static std::expected<CaptionFont, std::string> parse(std::shared_ptr<const std::string> bytes);
  std::unique_ptr<Impl> impl_;
};

}  // namespace kv
