#pragma once
// Keyword stickers: a caption that mentions one of a fixed set of words gets
// a small picture above it. Pure; any thread.
#include <optional>
#include <string>
#include <string_view>

#include "engine/render/png_io.h"

namespace kv {

// The caption's words prepared for matching: full lower-casing, the accented
// vowels à á ä, è é ë, ì í ï, ò ó ö, ù ú ü folded to plain ones, every
// character that is neither a letter nor a number made a space, single
// spaces between words and one space at each end.
std::string sticker_match_text(std::string_view caption);

// The first group (in table order, then keyword order) one of whose keywords
// appears as whole words in the caption.
std::optional<std::size_t> sticker_group_for(std::string_view caption);

// The picture resampled to 120 x 120 by alpha-weighted bilinear interpolation.
RgbaImage resample_sticker(const RgbaImage& picture);

}  // namespace kv
