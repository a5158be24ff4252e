#include "desktop/publishing/sign_in_wait.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <curl/curl.h>
#include <fmt/format.h>

#include "engine/base/os_error.h"
#include "engine/base/utf8.h"

namespace kv {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kNotFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

constexpr std::string_view kDonePage =
    "<!DOCTYPE html><meta charset=utf-8><title>KESTRAVO</title><body style=\"background:#0a0a0c;color:#f5f5f7;"
    "font:16px system-ui;display:grid;place-items:center;height:100vh;margin:0\"><div style=\"text-align:center\">"
    "<h2 style=\"color:#ff8a3d\">Listo</h2><p>Ya puedes volver a KESTRAVO.</p></div>";

// A connection accepted but whose first line has not arrived yet.
struct Pending {
  UniqueFd socket;
  std::string line;
  Clock::time_point until;
};

bool set_blocking(int fd, bool blocking) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  return fcntl(fd, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK)) == 0;
}

// Writes the answer and closes. What the browser sent after its first line is
// read away first (when it has arrived), so that closing does not reset the
// connection under the answer.
void answer_and_close(UniqueFd socket, std::string_view answer) {
  char sink[4096];
  while (recv(socket.get(), sink, sizeof sink, MSG_DONTWAIT) > 0) {
  }
  set_blocking(socket.get(), true);
  timeval limit{1, 0};
  setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  write_all(socket.get(), answer);  // a failed write is ignored
  shutdown(socket.get(), SHUT_WR);
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string form_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return lossy_utf8(out);
}

// Whether "http://127.0.0.1" followed by the target reads as a URL; the
// error is the URL reader's text.
std::expected<void, std::string> check_url(const std::string& url) {
  CURLU* handle = curl_url();
  if (!handle) return std::unexpected("out of memory");
  const CURLUcode rc = curl_url_set(handle, CURLUPART_URL, url.c_str(), 0);
  curl_url_cleanup(handle);
  if (rc != CURLUE_OK) return std::unexpected(curl_url_strerror(rc));
  return {};
}

// The request target of a request line: its second word, "/" when it has
// fewer than two.
std::string_view request_target(std::string_view line) {
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  std::size_t words = 0;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && is_space(line[i])) ++i;
    if (i == line.size()) break;
    const std::size_t start = i;
    while (i < line.size() && !is_space(line[i])) ++i;
    if (++words == 2) return line.substr(start, i - start);
  }
  return "/";
}

// What one first line decides: nothing (answered 404, the wait goes on) or
// the wait's result (the connection answered with the page).
std::optional<std::expected<std::string, std::string>> decide(UniqueFd socket, std::string_view line,
                                                              std::string_view expected_state,
                                                              std::string_view provider) {
  using Result = std::expected<std::string, std::string>;
  if (!is_valid_utf8(line)) return Result(std::unexpect, "stream did not contain valid UTF-8");
  const std::string url = fmt::format("http://127.0.0.1{}", request_target(line));
  if (auto ok = check_url(url); !ok) return Result(std::unexpect, ok.error());
  const auto state = query_param(url, "state");
  if (!state) {
    answer_and_close(std::move(socket), kNotFound);
    return std::nullopt;
  }
  answer_and_close(std::move(socket), sign_in_done_answer());
  if (*state != expected_state)
    return Result(std::unexpect, fmt::format("La respuesta de {} no coincide con esta sesión", provider));
  if (auto error = query_param(url, "error")) {
    if (*error == "access_denied") return Result(std::unexpect, fmt::format("Cancelaste el acceso a {}", provider));
    return Result(std::unexpect, fmt::format("{} respondió: {}", provider, *error));
  }
  if (auto code = query_param(url, "code")) return Result(std::move(*code));
  return Result(std::unexpect, fmt::format("{} no devolvió el código", provider));
}

// Reads what has arrived on a connection. True when its first line is
// complete (or the peer finished sending); false while more may come. A
// connection that breaks the limits or fails is marked by closing it.
bool read_first_line(Pending& pending, std::size_t limit) {
  char buffer[4096];
  for (;;) {
    const std::size_t room = std::min(sizeof buffer, limit - pending.line.size());
    const ssize_t got = recv(pending.socket.get(), buffer, room, MSG_DONTWAIT);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
    if (got < 0) {
      pending.socket.reset();  // a broken connection is ignored
      return false;
    }
    if (got == 0) return true;  // the peer sent all it will: that is its line
    const std::string_view fresh(buffer, static_cast<std::size_t>(got));
    if (const auto feed = fresh.find('\n'); feed != std::string_view::npos) {
      pending.line.append(fresh.substr(0, feed + 1));
      return true;
    }
    pending.line.append(fresh);
    if (pending.line.size() >= limit) {
      pending.socket.reset();  // no line feed within the limit
      return false;
    }
  }
}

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
  if (!set_blocking(listener.socket.get(), false)) return std::unexpected(os_error_text(errno));
  std::atomic<bool>& cancel = sign_in_cancel_flag();
  cancel.store(false);  // a cancel given before this wait began is discarded
  const Clock::time_point deadline = Clock::now() + limits.deadline;
  if (cancel.exchange(false)) return std::unexpected(std::string(kSignInCancelled));

  // Enough for any browser; further connections wait in the backlog.
  constexpr std::size_t kMostOpen = 32;
  std::vector<Pending> open;
  for (;;) {
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return std::unexpected(fmt::format("Se acabó el tiempo para iniciar sesión en {}", provider));

    // Connections past their time are dropped; the nearest limit bounds the
    // poll.
    std::erase_if(open, [&](const Pending& p) { return !p.socket || now >= p.until; });
    Clock::time_point wake = std::min(now + limits.step, deadline);
    for (const Pending& p : open) wake = std::min(wake, p.until);
    std::vector<pollfd> fds;
    fds.push_back({listener.socket.get(), POLLIN, 0});
    for (const Pending& p : open) fds.push_back({p.socket.get(), POLLIN, 0});
    const auto wait_ms = std::chrono::ceil<std::chrono::milliseconds>(wake - now).count();
    const int ready = poll(fds.data(), fds.size(), static_cast<int>(std::max<long long>(wait_ms, 0)));
    if (ready < 0 && errno != EINTR) return std::unexpected(os_error_text(errno));

    if (ready > 0) {
      for (std::size_t i = 1; i < fds.size(); ++i) {
        if (fds[i].revents == 0) continue;
        Pending& pending = open[i - 1];
        if (!read_first_line(pending, limits.first_line_bytes)) continue;
        auto decided = decide(std::move(pending.socket), pending.line, expected_state, provider);
        if (decided) return std::move(*decided);
      }
      if (fds[0].revents != 0) {
        while (open.size() < kMostOpen) {
          UniqueFd accepted(accept4(listener.socket.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
          if (accepted) {
            open.push_back({std::move(accepted), {}, std::min(Clock::now() + limits.first_line_time, deadline)});
            continue;
          }
          if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) break;
          return std::unexpected(os_error_text(errno));
        }
      }
    }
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
