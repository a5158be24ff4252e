/*
 * Moves RGBA pictures between memory and PNG through libpng. encode_png points libpng at the rows
 * of an RgbaImage and collects the compressed bytes in a string through the callbacks here;
 * write_png stores that string in a file. Decoding goes the other way through libpng's simplified
 * png_image interface, with both public decoders sharing one function. A PngWriteState carries the
 * output and the error text across the C callbacks, and failures come back as values.
 */
#include "engine/render/png_io.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include "engine/base/os_error.h"
#include "engine/base/unique_fd.h"

namespace kv {

RgbaImage transparent_image(std::uint32_t width, std::uint32_t height) {
  return RgbaImage{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4, 0)};
}

// Clips columns once for the whole picture and rows one by one, then copies bytes without
// blending, so transparent source pixels also overwrite the target. With x = -3 and a source 10
// wide, x0 = 0 and x1 = 7: seven pixels are copied, starting at source column 3.
void paste(RgbaImage& target, const RgbaImage& source, std::int64_t x, std::int64_t y) {
  const std::int64_t x0 = std::max<std::int64_t>(x, 0);
  const std::int64_t x1 = std::min<std::int64_t>(x + source.width, target.width);
  // Without this return a picture wholly to one side would give a negative width, which the cast
  // below would turn into a huge copy.
  if (x0 >= x1) return;
  for (std::uint32_t row = 0; row < source.height; ++row) {
    const std::int64_t ty = y + row;
    if (ty < 0 || ty >= target.height) continue;
    const std::uint8_t* from = &source.rgba[(static_cast<std::size_t>(row) * source.width + (x0 - x)) * 4];
    std::uint8_t* to = &target.rgba[(static_cast<std::size_t>(ty) * target.width + x0) * 4];
    std::memcpy(to, from, static_cast<std::size_t>(x1 - x0) * 4);
  }
}

namespace {

struct PngWriteState {
  std::string* out;
  std::string error;
};

// libpng does not allow an error handler to return. The message is saved first, because control
// lands straight back at the setjmp in encode_into.
void on_png_error(png_structp png, png_const_charp message) {
  auto* state = static_cast<PngWriteState*>(png_get_error_ptr(png));
  if (state) state->error = message;
  png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

void append_bytes(png_structp png, png_bytep data, png_size_t length) {
  auto* state = static_cast<PngWriteState*>(png_get_io_ptr(png));
  state->out->append(reinterpret_cast<const char*>(data), length);
}

void flush_nothing(png_structp) {}

// libpng reports errors by longjmp: nothing with a destructor lives in this
// frame between setjmp and the end.
bool encode_into(const RgbaImage& image, PngWriteState& state, png_bytep* rows) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, on_png_error, on_png_warning);
  if (!png) {
    state.error = "out of memory";
    return false;
  }
  png_infop info = png_create_info_struct(png);
  // The short circuit matters: setjmp runs only when info exists. Both pointers are set before it
  // and not changed until the final destroy, so they still hold their values after a jump.
  if (!info || setjmp(png_jmpbuf(png))) {
    if (state.error.empty()) state.error = "out of memory";
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return false;
  }
  png_set_write_fn(png, &state, append_bytes, flush_nothing);
  // Mostly transparent pictures: fast compression loses little.
  png_set_compression_level(png, 1);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

// The string, the state and the row table live in this frame, outside the one that a longjmp cuts
// short, so their destructors run normally.
std::expected<std::string, std::string> encode_png(const RgbaImage& image) {
  if (image.width == 0 || image.height == 0) return std::unexpected("empty picture");
  std::string out;
  PngWriteState state{&out, {}};
  std::vector<png_bytep> rows(image.height);
  for (std::uint32_t y = 0; y < image.height; ++y)
    rows[y] = const_cast<png_bytep>(&image.rgba[static_cast<std::size_t>(y) * image.width * 4]);
  if (!encode_into(image, state, rows.data())) return std::unexpected(state.error);
  return out;
}

std::expected<void, std::string> write_png(const std::filesystem::path& file, const RgbaImage& image) {
  // Encoding comes before the open, so a picture that cannot be encoded leaves an earlier file
  // untouched.
  auto bytes = encode_png(image);
  if (!bytes) return std::unexpected(bytes.error());
  // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link.
  const UniqueFd out(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!out) return std::unexpected(os_error_text(errno));
  if (!write_all(out.get(), *bytes)) return std::unexpected(os_error_text(errno));
  return {};
}

namespace {

std::optional<RgbaImage> decode(std::string_view bytes, bool exact_rgba) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
  // At this point format still describes the file itself, so the exact test has to come before the
  // line that asks for RGBA output.
  if ((exact_rgba && image.format != PNG_FORMAT_RGBA) || image.width == 0 || image.height == 0) {
    png_image_free(&image);
    return std::nullopt;
  }
  image.format = PNG_FORMAT_RGBA;
  // PNG_IMAGE_SIZE depends on the format set just above: 4 bytes a pixel, so a 10 x 5 picture
  // takes 200 bytes.
  RgbaImage out{image.width, image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  return out;
}

}  // namespace

std::optional<RgbaImage> decode_rgba_png(std::string_view bytes) { return decode(bytes, true); }
std::optional<RgbaImage> decode_png_as_rgba(std::string_view bytes) { return decode(bytes, false); }

}  // namespace kv
