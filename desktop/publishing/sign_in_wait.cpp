#include "desktop/publishing/sign_in_wait.h"

#include <condition_variable>
#include <mutex>

#include <curl/curl.h>
#include <fmt/format.h>

#include "engine/base/unique_fd.h"
#include "engine/base/utf8.h"
#include "engine/loopback_http/percent_decode.h"

namespace kv {

namespace {

using Clock = std::chrono::steady_clock;
using WaitResult = std::expected<std::string, std::string>;

constexpr std::string_view kNotFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

constexpr std::string_view kDonePage =
    "<!DOCTYPE html><meta charset=utf-8><title>KESTRAVO</title><body style=\"background:#0a0a0c;color:#f5f5f7;"
    "font:16px system-ui;display:grid;place-items:center;height:100vh;margin:0\"><div style=\"text-align:center\">"
    "<h2 style=\"color:#ff8a3d\">Listo</h2><p>Ya puedes volver a KESTRAVO.</p></div>";

// A browser's whole head, cookies of other local sites included, fits.
constexpr std::size_t kMaxHead = 64 * 1024;

std::string form_decode(std::string_view text) { return lossy_utf8(*percent_decode(text, Escapes::FormValue)); }

// Whether "http://127.0.0.1" followed by the target reads as a URL.
bool is_url(const std::string& url) {
  CURLU* handle = curl_url();
  if (!handle) return false;
  const CURLUcode rc = curl_url_set(handle, CURLUPART_URL, url.c_str(), 0);
  curl_url_cleanup(handle);
  return rc == CURLUE_OK;
}

// What the redirect says, once its state is known to be this sign-in's.
WaitResult redirect_result(const std::string& url, std::string_view provider) {
  if (auto error = query_param(url, "error")) {
    if (*error == "access_denied") return WaitResult(std::unexpect, fmt::format("Cancelaste el acceso a {}", provider));
    return WaitResult(std::unexpect, fmt::format("{} respondió: {}", provider, *error));
  }
  if (auto code = query_param(url, "code")) return WaitResult(std::move(*code));
  return WaitResult(std::unexpect, fmt::format("{} no devolvió el código", provider));
}

// Where the requests' threads hand the redirect to the waiting thread.
class RedirectCatch {
 public:
  RedirectCatch(std::string expected_state, std::string provider)
      : expected_state_(std::move(expected_state)), provider_(std::move(provider)) {}

  // One request, on its connection's thread.
  void answer(int socket, const HttpHead& head) {
    if (!is_valid_utf8(head.method) || !is_valid_utf8(head.target)) return (void)write_all(socket, kHttpBadRequest);
    const std::string url = "http://127.0.0.1" + head.target;
    if (!is_url(url)) return (void)write_all(socket, kHttpBadRequest);
    const auto state = query_param(url, "state");
    if (!state) return (void)write_all(socket, kNotFound);
    if (*state != expected_state_ || !claim()) return (void)write_all(socket, kHttpBadRequest);
    // The page first: the wait ends, and the listener with it, only after.
    write_all(socket, sign_in_done_answer());  // a failed write is ignored
    std::lock_guard lock(mutex_);
    result_ = redirect_result(url, provider_);
    caught_.notify_all();
  }

  // The redirect's result once it has come, waiting at most until `until`.
  std::optional<WaitResult> wait_until(Clock::time_point until) {
    std::unique_lock lock(mutex_);
    caught_.wait_until(lock, until, [this] { return result_.has_value(); });
    return result_;
  }

 private:
  // The first request with the right state is the redirect; later ones are
  // strays.
  bool claim() {
    std::lock_guard lock(mutex_);
    return !std::exchange(claimed_, true);
  }

  const std::string expected_state_;
  const std::string provider_;
  std::mutex mutex_;
  std::condition_variable caught_;
  bool claimed_ = false;
  std::optional<WaitResult> result_;
};

}  // namespace

std::atomic<bool>& sign_in_cancel_flag() {
  static std::atomic<bool> flag{false};
  return flag;
}

void cancel_sign_in() { sign_in_cancel_flag().store(true); }

std::string_view sign_in_not_found_answer() { return kNotFound; }
std::string_view sign_in_done_page() { return kDonePage; }

std::string sign_in_done_answer() {
  return fmt::format(
      "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\nConnection: "
      "close\r\n\r\n{}",
      kDonePage.size(), kDonePage);
}

std::expected<std::string, std::string> wait_for_redirect(LoopbackListener listener, std::string_view expected_state,
                                                          std::string_view provider, const RedirectWaitLimits& limits) {
  std::atomic<bool>& cancel = sign_in_cancel_flag();
  // A cancel given before this wait began is discarded; one given once the
  // first request can be answered is not.
  cancel.store(false);
  HttpServerLimits server_limits;
  server_limits.request_deadline = limits.request_time;
  server_limits.max_head_bytes = kMaxHead;
  server_limits.max_line_bytes = kMaxHead;
  // Declared before the server: its requests' threads are done with it
  // before it goes.
  RedirectCatch redirect{std::string(expected_state), std::string(provider)};
  auto server = LoopbackHttpServer::start(
      std::move(listener.socket), server_limits,
      [&redirect](int socket, const HttpHead& head, std::string_view) { redirect.answer(socket, head); });
  if (!server) return std::unexpected(server.error());
  const Clock::time_point deadline = Clock::now() + limits.deadline;
  if (cancel.exchange(false)) return std::unexpected(std::string(kSignInCancelled));
  for (;;) {
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return std::unexpected(fmt::format("Se acabó el tiempo para iniciar sesión en {}", provider));
    if (auto result = redirect.wait_until(std::min(now + limits.step, deadline))) return std::move(*result);
    if (cancel.exchange(false)) return std::unexpected(std::string(kSignInCancelled));
  }
}

std::optional<std::string> query_param(std::string_view url, std::string_view key) {
  url = url.substr(0, url.find('#'));
  const auto mark = url.find('?');
  if (mark == std::string_view::npos) return std::nullopt;
  std::string_view query = url.substr(mark + 1);
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (piece.empty()) continue;
    const auto equals = piece.find('=');
    const std::string_view raw_key = piece.substr(0, equals);
    if (form_decode(raw_key) != key) continue;
    return equals == std::string_view::npos ? std::string() : form_decode(piece.substr(equals + 1));
  }
  return std::nullopt;
}

}  // namespace kv
