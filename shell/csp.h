#pragma once
// The content security policy the app scheme serves the page under.
#include <span>
#include <string>
#include <string_view>

namespace kv::shell {

// `asset_origin`: the asset route's origin ("http://127.0.0.1:PORT").
// `script_hashes`: the embedded scripts' 'sha256-...' sources.
// Scripts, styles and fonts come only from the app's own origin ('self');
// images and media also from the asset route (and data:/blob:); media and
// connections reach the Twitch and YouTube video delivery domains. The
// command channel is a message handler of the web view, so it needs no
// connect-src entry.
std::string content_security_policy(std::string_view asset_origin, std::span<const std::string_view> script_hashes);

}  // namespace kv::shell
