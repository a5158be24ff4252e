/*
 * Builds each named style from the CaptionStyle defaults, changing only the fields that differ.
 */
#include "engine/render/caption_style.h"

namespace kv {

CaptionStyle caption_style_named(std::string_view id) {
  constexpr Rgb white{0xff, 0xff, 0xff}, yellow{0xff, 0xd6, 0x0a}, orange{0xff, 0x8a, 0x3d};
  CaptionStyle style;  // "classic"
  if (id == "yellow") {
    style.text_color = yellow;
    // The default emphasis is this same yellow and would not stand out from the text.
    style.emphasis_color = white;
  } else if (id == "orange") {
    style.text_color = orange;
  } else if (id == "center") {
    style.centered = true;
  } else if (id == "box") {
    style.outline = false;
    style.box = true;
    style.upper = false;
  } else if (id == "clean") {
    style.outline = false;
    style.upper = false;
  }
  return style;
}

}  // namespace kv
