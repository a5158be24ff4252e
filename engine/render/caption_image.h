#pragma once
// Drawing one burnt-in caption as a transparent 1080-pixel-wide picture: the
// text laid out at 84 px, then the box, outline, text and emphasis layers,
// and an optional keyword sticker above it; and writing the pictures of
// phrase captions as PNG files. Runs inside one render's blocking job.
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

// The text upper-cased when the style asks for it (full Unicode casing).
std::string caption_case(std::string_view text, const CaptionStyle& style);

// The phrase captions' pictures as cap_000.png, cap_001.png... in `folder`
// (with stickers on, each padded at the top to the tallest picture's height),
// paired in order with their cues. The error is the first write's.
std::expected<std::vector<PhraseCaption>, std::string> write_caption_pngs(const std::vector<CaptionCue>& cues,
                                                                          const std::vector<RgbaImage>& images,
                                                                          const std::filesystem::path& folder,
                                                                          std::uint32_t tallest,
                                                                          const CaptionStyle& style);

}  // namespace kv
