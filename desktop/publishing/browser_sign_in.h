#pragma once
// The browser part of a sign-in, shared by Google and TikTok: a loopback
// listener for the redirect, the provider's page opened in the user's
// browser, and the wait for the redirect on the blocking pool.
//
// Threads: a task or any thread but the main thread (it waits for the
// blocking pool).
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace kv {

class AppHandle;

// Binds the listener, builds the page's address from its port
// (`page_for_port`), opens it with the application handle and waits for the
// redirect with `state` and the provider's display name. The result is the
// authorization code, or the listener's system text, "No pude abrir el
// navegador: {}" (the listener is closed), the wait's texts, or the blocking
// pool's failure text. The listener never outlives the call.
std::expected<std::string, std::string> browser_sign_in(AppHandle& app, std::string_view provider,
                                                        std::string_view state,
                                                        const std::function<std::string(std::uint16_t port)>& page_for_port);

}  // namespace kv
