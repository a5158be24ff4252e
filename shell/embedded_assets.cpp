/*
 * Looks files up in the built-in table and unpacks them anew on each call.
 */
#include "shell/embedded_assets.h"

#include <algorithm>

#include <brotli/decode.h>

namespace kv::shell {

const EmbeddedAsset* EmbeddedAssets::find(std::string_view path) const {
  // The search yields the first path not less than the one asked for, so equality still has to be
  // checked.
  auto it = std::lower_bound(files.begin(), files.end(), path,
                             [](const EmbeddedAsset& a, std::string_view p) { return a.path < p; });
  return it != files.end() && it->path == path ? &*it : nullptr;
}

std::expected<std::string, std::string> decompress(const EmbeddedAsset& asset) {
  std::string out(asset.size, '\0');
  // Goes in as the buffer's capacity and comes out as the bytes produced, so a stream shorter than
  // recorded fails too.
  std::size_t written = out.size();
  auto result = BrotliDecoderDecompress(asset.brotli_size, reinterpret_cast<const uint8_t*>(asset.brotli), &written,
                                        reinterpret_cast<uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || written != asset.size)
    return std::unexpected("damaged embedded file " + std::string(asset.path));
  return out;
}

}  // namespace kv::shell
