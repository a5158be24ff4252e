#pragma once
// The front end carried inside the executable: seven files (the page, two
// scripts, a style sheet and three fonts), each a Brotli stream, sorted by
// path, and the 'sha256-...' policy sources of the two scripts. The table is
// generated at build time by tools/embed_assets.
#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace kv::shell {

struct EmbeddedAsset {
  std::string_view path;  // "/index.html", "/assets/index-3f2a.js"
  std::string_view mime;  // "text/html; charset=utf-8"
  const char* brotli;     // the compressed bytes
  std::size_t brotli_size;
  std::size_t size;  // the size once decompressed
};

struct EmbeddedAssets {
  std::span<const EmbeddedAsset> files;             // sorted by path
  std::span<const std::string_view> script_hashes;  // "'sha256-...'"

  // The file served at `path`, or null.
  const EmbeddedAsset* find(std::string_view path) const;
};

// The generated table (defined in the generated source the executable carries).
EmbeddedAssets embedded_assets();

// The file's bytes, decompressed. Fails only on a damaged table.
std::expected<std::string, std::string> decompress(const EmbeddedAsset& asset);

}  // namespace kv::shell
