#pragma once
// The app's own origin, kestravo://app/, serving the embedded front end under
// the content security policy. Main thread only.
#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

#include "shell/embedded_assets.h"

namespace kv::shell {

inline constexpr std::string_view kAppScheme = "kestravo";
inline constexpr std::string_view kAppOrigin = "kestravo://app";
inline constexpr std::string_view kAppPage = "kestravo://app/index.html";

struct AppSchemeContent {
  EmbeddedAssets assets;
  std::string policy;  // the Content-Security-Policy header's value
};

// Registers the scheme on the context (secure and CORS-enabled). `content`
// must live as long as the context.
void register_app_scheme(WebKitWebContext* context, const AppSchemeContent* content);

// True for a URI at the app's own origin.
bool is_app_uri(std::string_view uri);

}  // namespace kv::shell
