#pragma once
// The wait for the browser's redirect at the end of a sign-in (Google and
// TikTok alike), the process-wide cancel flag that cancel_sign_in sets, and
// the reading of the redirect's query.
//
// The redirect is served by the loopback server (engine/loopback_http), so a
// connection that sends nothing or trickles (a browser's speculative
// connection, any local process) holds up neither the redirect, nor a cancel,
// nor the deadline. A request gets 10 s and 64 KiB for its head; otherwise it
// is closed and ignored. Requests that are not the redirect get an answer and
// the wait goes on: one without "state" (an icon, a stray visit) the fixed
// 404; one whose state is not this sign-in's, whose request line is not
// UTF-8 or whose target is not a URL, 400. Only the first request with the
// right state ends the wait; from then on the listener is gone.
//
// Threads: wait_for_redirect blocks, so it runs on the blocking pool;
// cancel_sign_in may be called from any thread (the main thread in practice).
#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "engine/loopback_http/loopback_http_server.h"
#include "engine/loopback_http/loopback_listener.h"

namespace kv {

inline constexpr std::string_view kSignInCancelled = "Inicio de sesión cancelado";

// One flag for the whole process, shared by the Google and TikTok sign-ins:
// cleared when a wait starts, consumed (exchanged with false) by the wait
// that sees it set.
std::atomic<bool>& sign_in_cancel_flag();
// Sets the flag; a wait in progress answers kSignInCancelled within a step.
void cancel_sign_in();

// Tests shorten these.
struct RedirectWaitLimits {
  std::chrono::milliseconds deadline{std::chrono::seconds(120)};
  std::chrono::milliseconds request_time{std::chrono::seconds(10)};
  // How often the cancel flag is looked at.
  std::chrono::milliseconds step{100};
};

// Waits for the request that carries this sign-in's "state" and answers it
// with the "Listo" page. The result is the authorization code, or one of
// "Inicio de sesión cancelado", "Se acabó el tiempo para iniciar sesión en
// {provider}", "Cancelaste el acceso a {provider}", "{provider} respondió:
// {error}", "{provider} no devolvió el código", or the system's text when
// the listener cannot be served. The listener is closed on every way out.
std::expected<std::string, std::string> wait_for_redirect(LoopbackListener listener, std::string_view expected_state,
                                                          std::string_view provider,
                                                          const RedirectWaitLimits& limits = {});

// The decoded value of the first query pair of `url` whose decoded key is
// `key` (the query is what follows the first "?" up to any "#"; pairs split
// on "&", empty pieces skipped, key and value split at the first "=", "+"
// read as a space, then percent escapes, invalid UTF-8 replaced by U+FFFD).
std::optional<std::string> query_param(std::string_view url, std::string_view key);

// The fixed answers, byte for byte (exposed for tests); a request that is
// not this sign-in's gets kHttpBadRequest.
std::string_view sign_in_not_found_answer();  // 64 bytes
std::string_view sign_in_done_page();         // 287 bytes of HTML
std::string sign_in_done_answer();

}  // namespace kv
