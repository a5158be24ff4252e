/*
 * Fills one fixed policy template with the script hashes and the asset origin.
 */
#include "shell/csp.h"

#include <fmt/format.h>

namespace kv::shell {

std::string content_security_policy(std::string_view asset_origin, std::span<const std::string_view> script_hashes) {
  constexpr std::string_view kVideoDomains = "https://*.ttvnw.net https://*.jtvnw.net https://*.googlevideo.com";
  std::string scripts = "'self'";
  // Each source brings its own leading space: two hashes give "'self' H1 H2", and an empty list
  // leaves just 'self'.
  for (std::string_view hash : script_hashes) fmt::format_to(std::back_inserter(scripts), " {}", hash);
  return fmt::format(
      "default-src 'self'; "
      "script-src {0}; "
      "img-src 'self' {1} data:; "
      "media-src 'self' {1} blob: {2}; "
      "style-src 'self' 'unsafe-inline'; "
      "font-src 'self' data:; "
      "connect-src {2}",
      scripts, asset_origin, kVideoDomains);
}

}  // namespace kv::shell
