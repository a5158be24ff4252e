#pragma once
// The look of burnt-in captions and the six named styles a brand or a call
// may pick. Pure; any thread.
#include <array>
#include <cstdint>
#include <string_view>

namespace kv {

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

struct CaptionStyle {
  bool outline = true;
  Rgb outline_color{0, 0, 0};
  bool box = false;
  std::array<std::uint8_t, 4> box_color{0, 0, 0, 190};
  bool upper = true;     // the caller upper-cases the text first
  bool centered = false; // at the frame's middle instead of low
  bool emojis = false;   // keyword stickers above captions; word frames bottom-aligned
  Rgb text_color{0xff, 0xff, 0xff};
  Rgb emphasis_color{0xff, 0xd6, 0x0a};
  bool operator==(const CaptionStyle&) const = default;
};

// "classic", "yellow", "orange", "center", "box", "clean" (exact ids); any
// other id gives "classic". `emojis` is always off here: it comes from the call.
CaptionStyle caption_style_named(std::string_view id);

}  // namespace kv
