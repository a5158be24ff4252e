#pragma once
// Data compiled into the program: the face detector's model (OpenCV's
// haarcascade_frontalface_alt2.xml from opencv-data) and the 20 caption
// sticker pictures (resources/stickers). Read-only; any thread.
#include <cstddef>
#include <string_view>

namespace kv {

std::string_view face_cascade_xml();
// The PNG bytes of sticker group 0..19.
std::string_view sticker_png(std::size_t group);
inline constexpr std::size_t kStickerGroups = 20;

}  // namespace kv
