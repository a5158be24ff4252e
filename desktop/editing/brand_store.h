#pragma once
// The brand of the current profile: a logo, where and how large it sits on a
// clip, whether vertical renders carry it, and their default caption style.
// Kept in the brand folder (brand.json, logo.png; the music store keeps its
// files there too). Nothing is cached: every call reads or writes the files
// afresh, and both files are always written whole and atomically, so a crash
// or a full disk never leaves a truncated brand behind.
//
// Threads: the commands run on the main thread; brand_dir and brand_load are
// also called from tasks and blocking jobs (renders). No lock is taken.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/core/json_reader.h"

namespace kv {

struct Brand {
  std::optional<std::string> logo;  // absolute path of logo.png, or none
  std::string corner = "top-right";
  double logo_height = 0.08;  // fraction of the frame height
  std::string caption_style = "classic";
  bool logo_on_vertical = true;
};

Brand brand_defaults();

// The brand folder of the current profile, created with its parents:
// "brand" in the data folder, "brand"/{profile id} for a client. Errors:
// "sin carpeta de datos" when the data folder cannot be determined, else the
// system's text.
std::expected<std::filesystem::path, std::string> brand_dir();

// The current brand. Never fails: a missing, unreadable or damaged
// brand.json reads as the defaults (as a whole, never field by field), and a
// logo whose file is gone reads as none.
Brand brand_load();

// Writes brand.json (pretty, two-space indent). Errors: brand_dir's, the
// system's text.
std::expected<void, std::string> brand_save(const Brand& brand);

// The reading rules of brand.json and of brand_set's argument: an object
// (exact keys, others ignored, missing ones default, a repeated key is an
// error) or an array of at most five values in field order; logo a string or
// null, corner and captionStyle strings, logoHeight any number, logoOnVertical
// a boolean. No value is validated or clamped here. The error is a short
// English text for the command layer's argument error.
std::expected<Brand, std::string> read_brand(const JsonValue& value);

// {"logo","corner","logoHeight","captionStyle","logoOnVertical"}: compact
// for replies, pretty for brand.json.
std::string write_brand(const Brand& brand, bool pretty = false);

// The command bodies; each answers the whole updated brand or one error text.
// brand_set takes an argument already read by read_brand; it stores corner,
// captionStyle, logoOnVertical and logoHeight clamped to 0.04-0.2, keeps the
// stored logo, and answers "Opción no válida" for a corner or caption style
// outside its set (nothing written).
std::expected<Brand, std::string> brand_set(const Brand& wanted);
// pngBase64: standard padded Base64 of a PNG of at most 2 MB. Errors, in the
// order checked: "No pude leer la imagen", "El logo debe pesar menos de 2 MB",
// "El logo debe ser un PNG (ideal con fondo transparente)", then folder and
// file errors.
std::expected<Brand, std::string> brand_set_logo(std::string_view png_base64);
std::expected<Brand, std::string> brand_clear_logo();

// The caption styles and corners a brand may name.
bool is_caption_style_id(std::string_view id);
bool is_logo_corner(std::string_view corner);

}  // namespace kv
