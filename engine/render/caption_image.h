#pragma once
// Drawing one burnt-in caption as a transparent 1080-pixel-wide picture: the
// text laid out at 84 px, then the box, outline, text and emphasis layers,
// and an optional keyword sticker above it; and writing the pictures of
// phrase captions as PNG files. Runs inside one render's blocking job (a
// series of pictures is drawn and written on threads of its own).
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "engine/render/caption_font.h"
#include "engine/render/caption_style.h"
#include "engine/render/png_io.h"
#include "engine/render/srt.h"
#include "engine/render/vertical_graph.h"

namespace kv {

struct CaptionSegment {
  std::string text;  // drawn as given (any upper-casing is the caller's)
  bool emphasised = false;
};

// 1080 wide, at least 22 rows: the laid-out text's height rounded up plus an
// 11-row margin above and below, or, with a sticker, 126 rows more above.
// Never fails: a sticker that cannot be used is left out.
RgbaImage render_caption_image(const CaptionFont& font, const std::vector<CaptionSegment>& segments,
                               const CaptionStyle& style, std::string_view sticker_text);

// One picture of a series: its segments and the text its sticker is chosen
// from.
struct CaptionPicture {
  std::vector<CaptionSegment> segments;
  std::string sticker_text;
};
// The pictures of a series, in order, drawn on a few threads, each with its
// own copy of the font: the same pictures render_caption_image draws one by
// one. The error is a font copy's.
std::expected<std::vector<RgbaImage>, std::string> render_caption_images(const CaptionFont& font,
                                                                         const std::vector<CaptionPicture>& pictures,
                                                                         const CaptionStyle& style);

// The text upper-cased when the style asks for it (full Unicode casing).
std::string caption_case(std::string_view text, const CaptionStyle& style);

// The phrase captions' pictures as cap_000.png, cap_001.png... in `folder`
// (with stickers on, each padded at the top to the tallest picture's height),
// paired in order with their cues. The files are written on a few threads;
// the error is that of the first picture, in order, that could not be
// written.
std::expected<std::vector<PhraseCaption>, std::string> write_caption_pngs(const std::vector<CaptionCue>& cues,
                                                                          const std::vector<RgbaImage>& images,
                                                                          const std::filesystem::path& folder,
                                                                          std::uint32_t tallest,
                                                                          const CaptionStyle& style);

}  // namespace kv
