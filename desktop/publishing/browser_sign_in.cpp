/*
 * Gets an authorization code through the user's browser: the listener is bound first because the
 * page's address needs its port, then the page is opened and the redirect awaited on the blocking
 * pool.
 */
#include "desktop/publishing/browser_sign_in.h"

#include <fmt/format.h>

#include "desktop/app_handle.h"
#include "desktop/core/tasks.h"
#include "desktop/publishing/sign_in_wait.h"
#include "engine/loopback_http/loopback_listener.h"

namespace kv {

std::expected<std::string, std::string> browser_sign_in(
    AppHandle& app, std::string_view provider, std::string_view state,
    const std::function<std::string(std::uint16_t port)>& page_for_port) {
  auto listener = bind_loopback_listener();
  if (!listener) return std::unexpected(listener.error());
  const std::string page = page_for_port(listener->port);
  if (auto opened = app.open_in_browser(page); !opened)
    return std::unexpected(fmt::format("No pude abrir el navegador: {}", opened.error()));
  // The task owns the listener and its own copies of both strings; `mutable` lets it move the
  // listener on into the wait.
  auto waited = run_blocking(
      [listener = std::move(*listener), state = std::string(state), provider = std::string(provider)]() mutable {
        return wait_for_redirect(std::move(listener), state, provider);
      });
  if (!waited) return std::unexpected(waited.error());
  return std::move(*waited);
}

}  // namespace kv
