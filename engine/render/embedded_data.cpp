/*
 * Puts the face model and the sticker PNGs into the program's read-only data and hands them out as
 * string_views. KV_EMBED makes a start and an end label around each file's bytes and declares both
 * to C++; bytes turns such a pair into a view. Nothing is copied, and the views stay valid for the
 * whole run.
 */
#include "engine/render/embedded_data.h"

// The files are taken in whole by the assembler at build time (.incbin);
// their paths come from the build (cmake/render.cmake).
#ifndef KV_FACE_CASCADE_FILE
#error "KV_FACE_CASCADE_FILE names haarcascade_frontalface_alt2.xml"
#endif
#ifndef KV_STICKERS_DIR
#error "KV_STICKERS_DIR names resources/stickers"
#endif

// The end label directly follows the last file byte, so end minus start is the file's length and
// the closing zero byte is not counted. .previous returns the assembler to the section it was in;
// without it, what follows would land in .rodata. extern "C" keeps the C++ names equal to the
// labels. The file argument must be a string literal, since it is joined to its neighbours.
#define KV_EMBED(symbol, file)                                                                             \
  __asm__(".section .rodata\n.balign 16\n.global " #symbol "\n.type " #symbol ", @object\n" #symbol \
          ":\n.incbin \"" file "\"\n.global " #symbol "_end\n" #symbol "_end:\n.byte 0\n.previous\n"); \
  extern "C" const char symbol[];                                                                          \
  extern "C" const char symbol##_end[];

KV_EMBED(kv_face_cascade, KV_FACE_CASCADE_FILE)
KV_EMBED(kv_sticker_00, KV_STICKERS_DIR "/sticker_00.png")
KV_EMBED(kv_sticker_01, KV_STICKERS_DIR "/sticker_01.png")
KV_EMBED(kv_sticker_02, KV_STICKERS_DIR "/sticker_02.png")
KV_EMBED(kv_sticker_03, KV_STICKERS_DIR "/sticker_03.png")
KV_EMBED(kv_sticker_04, KV_STICKERS_DIR "/sticker_04.png")
KV_EMBED(kv_sticker_05, KV_STICKERS_DIR "/sticker_05.png")
KV_EMBED(kv_sticker_06, KV_STICKERS_DIR "/sticker_06.png")
KV_EMBED(kv_sticker_07, KV_STICKERS_DIR "/sticker_07.png")
KV_EMBED(kv_sticker_08, KV_STICKERS_DIR "/sticker_08.png")
KV_EMBED(kv_sticker_09, KV_STICKERS_DIR "/sticker_09.png")
KV_EMBED(kv_sticker_10, KV_STICKERS_DIR "/sticker_10.png")
KV_EMBED(kv_sticker_11, KV_STICKERS_DIR "/sticker_11.png")
KV_EMBED(kv_sticker_12, KV_STICKERS_DIR "/sticker_12.png")
KV_EMBED(kv_sticker_13, KV_STICKERS_DIR "/sticker_13.png")
KV_EMBED(kv_sticker_14, KV_STICKERS_DIR "/sticker_14.png")
KV_EMBED(kv_sticker_15, KV_STICKERS_DIR "/sticker_15.png")
KV_EMBED(kv_sticker_16, KV_STICKERS_DIR "/sticker_16.png")
KV_EMBED(kv_sticker_17, KV_STICKERS_DIR "/sticker_17.png")
KV_EMBED(kv_sticker_18, KV_STICKERS_DIR "/sticker_18.png")
KV_EMBED(kv_sticker_19, KV_STICKERS_DIR "/sticker_19.png")

namespace kv {

namespace {

std::string_view bytes(const char* begin, const char* end) {
  return std::string_view(begin, static_cast<std::size_t>(end - begin));
}

}  // namespace

std::string_view face_cascade_xml() { return bytes(kv_face_cascade, kv_face_cascade_end); }

std::string_view sticker_png(std::size_t group) {
  // Built once, on the first call; the language makes that initialisation thread-safe. The
  // position in the table is the group number, so a new sticker needs a KV_EMBED line, an entry
  // here and a higher kStickerGroups.
  static const std::string_view pictures[kStickerGroups] = {
      bytes(kv_sticker_00, kv_sticker_00_end),
      bytes(kv_sticker_01, kv_sticker_01_end),
      bytes(kv_sticker_02, kv_sticker_02_end),
      bytes(kv_sticker_03, kv_sticker_03_end),
      bytes(kv_sticker_04, kv_sticker_04_end),
      bytes(kv_sticker_05, kv_sticker_05_end),
      bytes(kv_sticker_06, kv_sticker_06_end),
      bytes(kv_sticker_07, kv_sticker_07_end),
      bytes(kv_sticker_08, kv_sticker_08_end),
      bytes(kv_sticker_09, kv_sticker_09_end),
      bytes(kv_sticker_10, kv_sticker_10_end),
      bytes(kv_sticker_11, kv_sticker_11_end),
      bytes(kv_sticker_12, kv_sticker_12_end),
      bytes(kv_sticker_13, kv_sticker_13_end),
      bytes(kv_sticker_14, kv_sticker_14_end),
      bytes(kv_sticker_15, kv_sticker_15_end),
      bytes(kv_sticker_16, kv_sticker_16_end),
      bytes(kv_sticker_17, kv_sticker_17_end),
      bytes(kv_sticker_18, kv_sticker_18_end),
      bytes(kv_sticker_19, kv_sticker_19_end),
  };
  // A group outside the table gives an empty view instead of a read past its end.
  return group < kStickerGroups ? pictures[group] : std::string_view();
}

}  // namespace kv
