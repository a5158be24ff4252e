/*
 * Keeps the brand settings as a JSON record with the logo image beside it in one folder. Loading
 * falls back to the defaults when a step fails, while saving reports an error text. Each call that
 * changes something loads the stored record, alters its own part and writes the whole record back,
 * so the other fields survive. No lock is held across these steps, so the order of overlapping
 * changes is up to the caller.
 */
#include "desktop/editing/brand_store.h"

#include <algorithm>
#include <array>
#include <system_error>
#include <vector>

#include <sodium.h>

#include <fmt/format.h>

#include "desktop/core/json_record.h"
#include "desktop/core/json_writer.h"
#include "desktop/profiles/profiles.h"
#include "engine/base/atomic_write.h"
#include "engine/base/files.h"
#include "engine/base/os_error.h"
#include "engine/base/text.h"
#include "engine/base/utf8.h"

namespace fs = std::filesystem;

namespace kv {

namespace {

// The position of a name is the index used in read_field, so a new field needs an entry here, a
// case there and a line in write_brand.
constexpr std::array<std::string_view, 5> kFields = {"logo", "corner", "logoHeight", "captionStyle", "logoOnVertical"};
constexpr std::array<std::string_view, 6> kCaptionStyles = {"classic", "yellow", "orange", "center", "box", "clean"};
constexpr std::array<std::string_view, 4> kCorners = {"top-left", "top-right", "bottom-left", "bottom-right"};

constexpr std::size_t kMaxLogoBytes = 2'097'152;
constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";

constexpr std::string_view kBrandFile = "brand.json";
constexpr std::string_view kLogoFile = "logo.png";

std::expected<void, std::string> read_field(Brand& brand, std::size_t index, const JsonValue& v) {
  switch (index) {
    case 0:
      return assign_read(brand.logo, json_optional_string(v));
    case 1:
      return assign_read(brand.corner, json_string(v));
    case 2:
      return assign_read(brand.logo_height, json_f64(v));
    case 3:
      return assign_read(brand.caption_style, json_string(v));
    case 4:
      return assign_read(brand.logo_on_vertical, json_bool(v));
  }
  return {};
}

// Strict standard Base64: the RFC 4648 alphabet, padding required, unused
// bits zero, nothing else in the text.
std::optional<std::string> decode_base64(std::string_view text) {
  // Four characters give at most three bytes. The extra three cover a length that is not a
  // multiple of four, as the division rounds down.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  // Given an end pointer, sodium stops at a foreign character and can still report success:
  // "QUJD!" yields three bytes with end at the "!". This comparison is what refuses such text.
  if (end != text.data() + text.size()) return std::nullopt;
  out.resize(length);
  return out;
}

}  // namespace

Brand brand_defaults() { return Brand{}; }

bool is_caption_style_id(std::string_view id) { return std::ranges::find(kCaptionStyles, id) != kCaptionStyles.end(); }
bool is_logo_corner(std::string_view corner) { return std::ranges::find(kCorners, corner) != kCorners.end(); }

std::expected<fs::path, std::string> brand_dir() {
  auto folder = profile_brand_folder();
  if (!folder) return std::unexpected("sin carpeta de datos");
  std::error_code ec;
  // An existing folder is no error, so this can run before each read and write. Loading therefore
  // creates the folder too.
  fs::create_directories(*folder, ec);
  if (ec) return std::unexpected(os_error_text(ec));
  return *folder;
}

std::expected<Brand, std::string> read_brand(const JsonValue& v) {
  return read_record<Brand>(v, {"Brand", kFields}, read_field);
}

std::string write_brand(const Brand& brand, bool pretty) {
  std::string out;
  JsonWriter w(out, pretty ? JsonWriter::Style::Pretty : JsonWriter::Style::Compact);
  w.begin_object();
  w.key("logo").opt_string(brand.logo);
  w.key("corner").string(brand.corner);
  w.key("logoHeight").number(brand.logo_height);
  w.key("captionStyle").string(brand.caption_style);
  w.key("logoOnVertical").boolean(brand.logo_on_vertical);
  w.end_object();
  return out;
}

Brand brand_load() {
  auto folder = brand_dir();
  if (!folder) return brand_defaults();
  auto text = read_file(*folder / kBrandFile);
  // Bytes that are not valid UTF-8 are turned away before parsing and count as an unreadable file.
  if (!text || !is_valid_utf8(*text)) return brand_defaults();
  auto doc = parse_json(*text);
  if (!doc) return brand_defaults();
  auto brand = read_brand(*doc);
  if (!brand) return brand_defaults();
  // The logo is dropped when its path is empty, holds a zero byte, at which system calls would cut
  // it short, or has no entry on disk. This changes only the loaded copy; the file keeps the old
  // path until the next save.
  if (brand->logo &&
      (brand->logo->empty() || brand->logo->find('\0') != std::string::npos || !path_has_entry(fs::path(*brand->logo))))
    brand->logo.reset();
  return std::move(*brand);
}

std::expected<void, std::string> brand_save(const Brand& brand) {
  auto folder = brand_dir();
  if (!folder) return std::unexpected(folder.error());
  return write_file_atomically(*folder / kBrandFile, write_brand(brand, true), 0644);
}

// The logo in `wanted` is ignored and the stored one kept, since only brand_set_logo and
// brand_clear_logo change it. Both choices are checked before anything is assigned, so a refused
// call leaves the file as it was.
std::expected<Brand, std::string> brand_set(const Brand& wanted) {
  Brand brand = brand_load();
  if (!is_logo_corner(wanted.corner)) return std::unexpected("Opción no válida");
  if (!is_caption_style_id(wanted.caption_style)) return std::unexpected("Opción no válida");
  brand.corner = wanted.corner;
  brand.caption_style = wanted.caption_style;
  brand.logo_on_vertical = wanted.logo_on_vertical;
  // An out-of-range height is pulled to the nearest limit and not refused: 0.5 is stored as 0.2,
  // and 0.01 as 0.04.
  brand.logo_height = std::clamp(wanted.logo_height, 0.04, 0.2);
  if (auto saved = brand_save(brand); !saved) return std::unexpected(saved.error());
  return brand;
}

std::expected<Brand, std::string> brand_set_logo(std::string_view png_base64) {
  // The decoder refuses white space, so a line break around the text has to go first.
  auto png = decode_base64(trim_white_space(png_base64));
  if (!png) return std::unexpected("No pude leer la imagen");
  // The limit applies to the decoded bytes, not to the longer Base64 text; exactly 2,097,152 bytes
  // still pass.
  if (png->size() > kMaxLogoBytes) return std::unexpected("El logo debe pesar menos de 2 MB");
  // Only the opening bytes are compared; the image itself is not decoded here.
  if (!png->starts_with(kPngSignature))
    return std::unexpected("El logo debe ser un PNG (ideal con fondo transparente)");
  auto folder = brand_dir();
  if (!folder) return std::unexpected(folder.error());
  const fs::path logo = *folder / kLogoFile;
  // The image is written before the record that names it, so a failed write leaves the record
  // untouched. The name is fixed, so a new logo replaces the previous file.
  if (auto written = write_file_atomically(logo, *png, 0644); !written) return std::unexpected(written.error());
  Brand brand = brand_load();
  brand.logo = lossy_utf8(logo.native());
  if (auto saved = brand_save(brand); !saved) return std::unexpected(saved.error());
  return brand;
}

std::expected<Brand, std::string> brand_clear_logo() {
  Brand brand = brand_load();
  brand.logo.reset();
  auto folder = brand_dir();
  if (!folder) return std::unexpected(folder.error());
  // A file that is already gone is no failure, and other removal errors are ignored too, because
  // the saved record no longer names a logo. Only logo.png in the brand folder is removed, even if
  // the record pointed elsewhere.
  std::error_code ignored;
  fs::remove(*folder / kLogoFile, ignored);
  if (auto saved = brand_save(brand); !saved) return std::unexpected(saved.error());
  return brand;
}

}  // namespace kv
