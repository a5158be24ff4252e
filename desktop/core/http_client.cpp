/*
 * Sends HTTP requests through libcurl and turns each outcome into a response or a failure that
 * tells how far the request got. exchange validates the request, opens any body file, borrows an
 * easy handle from the pool and performs the transfer. During it the callbacks share one Transfer
 * on the stack: they collect or stream the body, vet redirects, feed the upload and watch for
 * cancellation and stalls. When a callback stops the transfer it leaves the reason in Transfer,
 * and failure_text reads it afterwards. HTTP error statuses are ordinary responses, not failures.
 */
#include "desktop/core/http_client.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <curl/curl.h>
#include <fmt/format.h>

#include "engine/base/os_error.h"
#include "engine/base/unique_fd.h"

namespace kv {

namespace {

void curl_global_once() {
  // Global setup must run once before handles are used, and not from several threads at a time.
  // HttpClient's constructor calls this, so it is done before the client can send.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Changes only A to Z, independent of the locale, so protocol names compare alike on all systems.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), ascii_lower);
  return out;
}

// The scheme is in lower case, while the host keeps the parser's spelling, including the brackets
// around an IPv6 address. Code that compares hosts must lower them itself.
struct UrlParts {
  std::string scheme;
  std::string host;
};

// Splits an address with libcurl's own parser, so the checks here and the later transfer agree on
// where the host is. No default scheme is requested, so text without one is an error rather than a
// guess. An address without a host is refused too.
std::expected<UrlParts, std::string> parse_url(std::string_view url) {
  CURLU* handle = curl_url();
  if (!handle) return std::unexpected("out of memory");
  UrlParts parts;
  std::string error;
  if (curl_url_set(handle, CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) {
    error = "not a valid URL";
  } else {
    char* scheme = nullptr;
    char* host = nullptr;
    if (curl_url_get(handle, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK) parts.scheme = lower(scheme);
    if (curl_url_get(handle, CURLUPART_HOST, &host, 0) == CURLUE_OK) parts.host = host;
    // libcurl allocated both strings. A part that could not be read leaves its pointer null, which
    // curl_free accepts.
    curl_free(scheme);
    curl_free(host);
    if (parts.host.empty()) error = "URL without a host";
  }
  curl_url_cleanup(handle);
  if (!error.empty()) return std::unexpected(error);
  return parts;
}

// Interim and final responses each start with a status line; the headers of
// the last one are the response's.
struct Transfer {
  // The pointers are borrowed from exchange and stay valid only until it returns.
  const HttpRequest* request = nullptr;
  HttpResponse* response = nullptr;
  CURL* easy = nullptr;
  bool decided = false;  // whether the current response's body is streamed
  bool streaming = false;
  bool caller_stopped = false;
  // The announced length of the current response; none when the server did not state it.
  std::optional<std::uint64_t> total;
  int body_fd = -1;
  // The body still to be sent is the half-open range from body_pos to body_end, in file offsets.
  // Only on_read moves body_pos.
  std::uint64_t body_pos = 0;
  std::uint64_t body_end = 0;
  std::optional<std::uint64_t> body_file_size;  // the size the file must keep
  std::string body_error;                       // why the file could not be sent
  // Starts at construction, so waiting for the connection also counts toward the stall limit.
  std::chrono::steady_clock::time_point last_moved = std::chrono::steady_clock::now();
  curl_off_t moved_down = 0, moved_up = 0;
  bool stalled = false;
  bool answer_overdue = false;   // the answer_limit passed after the whole body
  std::string refused_redirect;  // why a redirect was not followed
};

bool is_followed_redirect(long status) {
  // on_header runs check_redirect on a Location header only for these statuses.
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Headers that carry no secret. Any other header the caller set (a bearer
// token, the relay key) would be handed by libcurl to whatever host a
// redirect names, so such a request follows redirects only within its origin.
bool header_is_harmless(std::string_view name) {
  // Entries must be in lower case, since the lowered name is compared with them exactly. A name
  // missing from the list counts as secret, so a new header is restricted until it is added here.
  static constexpr std::string_view harmless[] = {
      "accept",
      "accept-encoding",
      "accept-language",
      "cache-control",
      "content-range",
      "content-type",
      "expect",
      "range",
      "user-agent",
      "x-upload-content-length",
      "x-upload-content-type",
  };
  const std::string lowered = lower(name);
  return std::ranges::find(harmless, lowered) != std::end(harmless);
}

// A body counts as a secret whatever it holds: a token request carries the
// client secret and the refresh token there, and a 307 or 308 makes libcurl
// send it again, unchanged, to the next address.
bool carries_secret(const HttpRequest& request) {
  if (!request.body.empty() || request.body_file) return true;
  return std::ranges::any_of(request.headers, [](const auto& header) { return !header_is_harmless(header.first); });
}

// Scheme, host and port of a parsed address, the port filled in when implied.
std::optional<std::string> origin_of(CURLU* handle) {
  // All three start as null because the chain below stops at the first part that cannot be read,
  // and the unset ones are still passed to curl_free.
  char* scheme = nullptr;
  char* host = nullptr;
  char* port = nullptr;
  std::optional<std::string> origin;
  if (curl_url_get(handle, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
      curl_url_get(handle, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
      curl_url_get(handle, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK)
    origin = lower(scheme) + "://" + lower(host) + ":" + port;
  curl_free(scheme);
  curl_free(host);
  curl_free(port);
  return origin;
}

// The address a Location header leads to from the current one, checked by the
// same rule as the first address (so plain http never leaves loopback); a
// request that carries a secret, in a header or in its body, does not leave
// its origin. An error says why it is refused.
std::expected<void, std::string> check_redirect(CURL* easy, const HttpRequest& request, std::string_view location) {
  char* current = nullptr;
  // The address of the hop being answered, which after a redirect differs from request.url.
  // libcurl owns the string, so it is not freed here.
  curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &current);
  CURLU* handle = curl_url();
  if (!handle) return std::unexpected("out of memory");
  // Starts as a refusal, so a failure in any parsing step below leaves the redirect refused.
  std::expected<void, std::string> verdict = std::unexpected("redirect to an address that is not valid");
  char* next = nullptr;
  // The current address is set first so that a relative Location resolves against it: a bare path
  // keeps the scheme, host and port. CURLU_URLENCODE accepts a Location containing characters such
  // as spaces, which servers do send.
  if (current && curl_url_set(handle, CURLUPART_URL, current, 0) == CURLUE_OK &&
      curl_url_set(handle, CURLUPART_URL, std::string(location).c_str(), CURLU_URLENCODE) == CURLUE_OK &&
      curl_url_get(handle, CURLUPART_URL, &next, 0) == CURLUE_OK) {
    verdict = check_service_url(next);
    if (!verdict) verdict = std::unexpected("redirect refused: " + verdict.error());
    if (verdict && carries_secret(request)) {
      CURLU* from = curl_url();
      // The origin must be readable before it is compared, since two missing origins would compare
      // equal. The implied port is filled in, so an https address with port 443 written out
      // matches one without it.
      const bool same_origin = from && curl_url_set(from, CURLUPART_URL, current, 0) == CURLUE_OK && origin_of(from) &&
                               origin_of(from) == origin_of(handle);
      if (from) curl_url_cleanup(from);
      if (!same_origin) verdict = std::unexpected("redirect refused: the request carries a key for its own site only");
    }
  }
  curl_free(next);
  curl_url_cleanup(handle);
  return verdict;
}

// libcurl calls this once for each header line, including status lines and the blank line at the
// end. Returning anything other than the given length ends the transfer with a write error.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new response begins: headers from an interim answer or an earlier redirect are dropped,
    // and on_write must decide again how to treat the body.
    t->response->headers.clear();
    t->decided = false;
    return n;
  }
  const auto colon = line.find(':');
  // The blank line that closes the header block has no colon and ends up here.
  if (colon == std::string_view::npos) return n;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  std::string name = lower(line.substr(0, colon));
  if (name == "location") {
    long status = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
    if (is_followed_redirect(status)) {
      if (auto ok = check_redirect(t->easy, *t->request, value); !ok) {
        t->refused_redirect = ok.error();
        return 0;  // ends the transfer before the next address is contacted
      }
    }
  }
  // Names are stored in lower case, which HttpResponse::header relies on. Repeated headers are
  // kept as separate entries in order of arrival.
  t->response->headers.emplace_back(std::move(name), std::string(value));
  return n;
}

size_t on_write(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (!t->decided) {
    long status = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
    // Only a 2xx body goes to on_body. An error page is collected in response->body even for a
    // streaming request, so the receiver does not mistake it for content and the caller can still
    // read it.
    t->streaming = t->request->on_body && status >= 200 && status < 300;
    curl_off_t length = -1;
    curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    // libcurl reports -1 when the length is unknown, which becomes an empty total.
    t->total = length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length)) : std::nullopt;
    t->decided = true;
  }
  if (!t->streaming) {
    // Tested before appending, so the stored body never exceeds the cap: with a cap of 1000 and
    // 900 bytes held, a piece of 200 stops the transfer and none of it is kept.
    if (const auto cap = t->request->max_collected_body; cap && t->response->body.size() + n > *cap) {
      t->caller_stopped = true;
      return 0;
    }
    t->response->body.append(data, n);
    return n;
  }
  if (!t->request->on_body(std::string_view(data, n), t->total)) {
    t->caller_stopped = true;
    return 0;
  }
  return n;
}

// Feeds the upload from the file. Returning 0 tells libcurl that the body is complete, so a read
// problem must return CURL_READFUNC_ABORT instead, or a short body would look finished.
size_t on_read(char* buffer, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::uint64_t left = t->body_end - t->body_pos;
  const size_t want = static_cast<size_t>(std::min<std::uint64_t>(left, size * count));
  if (want == 0) return 0;
  // Before the last piece goes out: a file that changed size must not reach
  // the server as a whole body.
  if (want == left && t->body_file_size) {
    // Reached only when the piece covers all that is left. With 100 bytes to send and a 64-byte
    // buffer, the first call asks for 64 and skips this; the second asks for the last 36 and
    // checks the size first.
    struct stat now {};
    if (fstat(t->body_fd, &now) != 0 || static_cast<std::uint64_t>(now.st_size) != *t->body_file_size) {
      t->body_error = "the file changed size during the upload";
      return CURL_READFUNC_ABORT;
    }
  }
  for (;;) {
    // pread takes its position from body_pos and leaves the descriptor's own offset alone, so a
    // descriptor lent by the caller is not disturbed. A short read is fine: the next call
    // continues from the new position.
    const ssize_t got = pread(t->body_fd, buffer, want, static_cast<off_t>(t->body_pos));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) t->body_error = os_error_text(errno);
    // End of file inside the range means the file shrank after exchange measured it; this catches
    // it even when no expected size was given.
    if (got == 0) t->body_error = "the file changed size during the upload";
    if (got <= 0) return CURL_READFUNC_ABORT;
    t->body_pos += static_cast<std::uint64_t>(got);
    return static_cast<size_t>(got);
  }
}

// libcurl calls this regularly, also while nothing moves, which lets cancellation and the time
// limits work on a silent connection. A nonzero return aborts the transfer.
int on_progress(void* user, curl_off_t, curl_off_t down, curl_off_t up_total, curl_off_t up) {
  auto* t = static_cast<Transfer*>(user);
  if (t->request->cancel && t->request->cancel->load()) return 1;
  const auto now = std::chrono::steady_clock::now();
  // Movement in either direction restarts the clock, so a slow transfer that keeps advancing is
  // not stopped here. The comparison is for difference, not growth, because the counters can start
  // over for a new hop.
  if (down != t->moved_down || up != t->moved_up) {
    t->moved_down = down;
    t->moved_up = up;
    t->last_moved = now;
    return 0;
  }
  // True once the whole body is out and no answer body has come in. Then answer_limit replaces
  // stall_limit, giving a server time to process an upload. Requests without a body have up_total
  // 0 and keep the stall limit.
  const bool awaiting_answer = t->request->answer_limit && up_total > 0 && up >= up_total && down == 0;
  if (now - t->last_moved >= (awaiting_answer ? *t->request->answer_limit : t->request->stall_limit)) {
    (awaiting_answer ? t->answer_overdue : t->stalled) = true;
    return 1;
  }
  return 0;
}

bool has_header(const HttpRequest& request, std::string_view name) {
  // Header names are case-insensitive in HTTP, so both sides are lowered.
  return std::any_of(request.headers.begin(), request.headers.end(),
                     [&](const auto& h) { return lower(h.first) == lower(name); });
}

bool header_is_clean(std::string_view text) {
  // A line break would end the header early and let the rest pass as another header; a NUL would
  // cut the text short where it is handed over as a C string.
  return text.find_first_of("\r\n") == std::string_view::npos && text.find('\0') == std::string_view::npos;
}

// Owns the header list. libcurl does not copy it, so the object must stay alive until the transfer
// has ended.
struct Slist {
  curl_slist* list = nullptr;
  ~Slist() { curl_slist_free_all(list); }
  bool add(const std::string& line) {
    // On failure the append returns null and leaves the old list intact, so list is replaced only
    // on success and the destructor still frees what was built.
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (!next) return false;
    list = next;
    return true;
  }
};

// The text of a failed transfer: why it was stopped when we stopped it,
// else the transport's own words.
std::string failure_text(CURLcode rc, const Transfer& t, const HttpRequest& request, const char* error_buffer) {
  // Recorded reasons come before the result code, which is less exact: a refused redirect arrives
  // as a write error, and a file problem or a stall arrives as a callback abort that would
  // otherwise read "cancelled".
  if (!t.refused_redirect.empty()) return t.refused_redirect;
  if (!t.body_error.empty()) return t.body_error;
  if (t.answer_overdue) return fmt::format("no answer within {} ms", request.answer_limit->count());
  if (t.stalled) return fmt::format("the connection stalled: nothing moved for {} ms", request.stall_limit.count());
  if (rc == CURLE_ABORTED_BY_CALLBACK) return "cancelled";
  if (rc == CURLE_WRITE_ERROR && t.caller_stopped) return "transfer stopped by the receiver";
  // libcurl does not fill the buffer for all errors, so its general text for the code is the
  // fallback.
  return error_buffer[0] ? std::string(error_buffer) : std::string(curl_easy_strerror(rc));
}

}  // namespace

// Idle easy handles are kept and reused: each one keeps its own live
// connections, so consecutive requests to a service share a connection.
struct HttpClient::Impl {
  // Guards only the idle list. A handle taken out belongs to a single exchange, so several threads
  // can send through the same client.
  std::mutex mutex;
  std::vector<CURL*> idle;

  CURL* take() {
    {
      std::lock_guard lock(mutex);
      if (!idle.empty()) {
        CURL* easy = idle.back();
        idle.pop_back();
        // Clears the options of the previous request but keeps the handle's open connections,
        // which is what makes reuse worthwhile.
        curl_easy_reset(easy);
        return easy;
      }
    }
    return curl_easy_init();
  }

  void give_back(CURL* easy) {
    std::lock_guard lock(mutex);
    // At most eight idle handles are kept. More can be in use at the same time; the surplus is
    // closed on return, along with its connections.
    if (idle.size() < 8)
      idle.push_back(easy);
    else
      curl_easy_cleanup(easy);
  }

  ~Impl() {
    for (CURL* easy : idle) curl_easy_cleanup(easy);
  }
};

HttpClient::HttpClient() : impl_(std::make_unique<Impl>()) { curl_global_once(); }
HttpClient::~HttpClient() = default;

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  const std::string wanted = lower(name);
  // Gives the first match when a header is repeated.
  for (const auto& [key, value] : headers)
    if (key == wanted) return value;
  return std::nullopt;
}

bool is_loopback_host(std::string_view host) {
  // Judges the text alone, with no name lookup: apart from "localhost", a host name is not
  // loopback even if it would resolve to such an address.
  std::string h = lower(host);
  if (h == "localhost") return true;
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  in6_addr v6{};
  // The IPv6 test accepts only ::1, while the IPv4 test accepts the whole block whose first byte
  // is 127.
  if (inet_pton(AF_INET6, h.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  in_addr v4{};
  if (inet_pton(AF_INET, h.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  return false;
}

// The rule for addresses this client may contact: https to any host, plain http only to loopback.
// It serves configured addresses, the first address of a request and redirect targets, so a change
// here affects all three.
std::expected<void, std::string> check_service_url(std::string_view url) {
  auto parts = parse_url(url);
  if (!parts) return std::unexpected(parts.error());
  if (parts->scheme == "https") return {};
  if (parts->scheme == "http") {
    if (is_loopback_host(parts->host)) return {};
    return std::unexpected("plain http is only allowed to a loopback address");
  }
  return std::unexpected(fmt::format("unsupported scheme {}", parts->scheme));
}

std::string http_status_text(long status) {
  static const std::pair<long, const char*> phrases[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {425, "Too Early"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  // A status missing from the table gives the bare number, which http_status_with_reason
  // recognises by the absence of a space.
  for (const auto& [code, phrase] : phrases)
    if (code == status) return fmt::format("{} {}", status, phrase);
  return fmt::format("{}", status);
}

std::string http_status_with_reason(long status) {
  std::string text = http_status_text(status);
  // So 404 stays "404 Not Found", while 599 becomes "599 <unknown status code>".
  if (text.find(' ') == std::string::npos) text += " <unknown status code>";
  return text;
}

std::expected<HttpResponse, std::string> HttpClient::send(const HttpRequest& request) const {
  auto response = exchange(request);
  // Drops the failure stage; callers that must know whether a request may have reached the server
  // use exchange.
  if (!response) return std::unexpected(std::move(response.error().text));
  return std::move(*response);
}

// Blocks until the transfer ends. The request is used by pointer throughout, so it must not change
// or go away meanwhile, apart from its cancel flag.
std::expected<HttpResponse, HttpFailure> HttpClient::exchange(const HttpRequest& request) const {
  // Before a connection is made, every failure is NotSent.
  const auto not_sent = [](std::string text) {
    return std::unexpected(HttpFailure{std::move(text), HttpFailureStage::NotSent});
  };
  auto parts = parse_url(request.url);
  if (!parts) return not_sent(parts.error());
  if (auto ok = check_service_url(request.url); !ok) return not_sent(ok.error());
  if (request.method.empty() || !header_is_clean(request.method) || request.method.find(' ') != std::string::npos)
    return not_sent("invalid request method");
  // Saves the work when the caller has already cancelled; from here on, on_progress watches the
  // flag.
  if (request.cancel && request.cancel->load()) return not_sent("cancelled");

  Slist headers;
  for (const auto& [name, value] : request.headers) {
    if (name.empty() || !header_is_clean(name) || !header_is_clean(value) || name.find(':') != std::string::npos)
      return not_sent("invalid request header");
    // curl drops a header written "Name:"; "Name;" sends it with an empty value.
    if (!headers.add(value.empty() ? name + ";" : name + ": " + value)) return not_sent("out of memory");
  }
  const bool sends_body = request.method != "GET" && request.method != "HEAD";
  // "Expect:" with no value makes libcurl leave out its own "Expect: 100-continue", which would
  // hold back the body while waiting for an interim answer. A caller that sets the header itself
  // keeps it.
  if (sends_body && !has_header(request, "Expect") && !headers.add("Expect:")) return not_sent("out of memory");

  HttpResponse response;
  Transfer t;
  t.request = &request;
  t.response = &response;

  // Owns the descriptor only when the file is opened here. It is declared at this level because
  // on_read needs the file open until the transfer ends.
  UniqueFd body_file;
  if (sends_body && request.body_file) {
    int fd = request.body_file->descriptor;
    if (fd < 0) {
      body_file.reset(open(request.body_file->file.c_str(), O_RDONLY | O_CLOEXEC));
      if (body_file.get() < 0) return not_sent(os_error_text(errno));
      fd = body_file.get();
    }
    struct stat info {};
    if (fstat(fd, &info) != 0) return not_sent(os_error_text(errno));
    const auto file_size = static_cast<std::uint64_t>(info.st_size);
    t.body_file_size = request.body_file->expected_size;
    // Catches a file that already differs from the caller's expectation; on_read repeats the test
    // before the last piece.
    if (t.body_file_size && *t.body_file_size != file_size) return not_sent("the file changed size during the upload");
    const std::uint64_t start = request.body_file->offset;
    // This must come before the length test, whose subtraction would wrap around if start lay past
    // the end. For a file of 100 bytes with offset 60, a length of 50 exceeds the remaining 40 and
    // is refused, while 40 gives an end of 100.
    if (start > file_size) return not_sent("upload range lies outside the file");
    std::uint64_t end = file_size;
    if (request.body_file->length) {
      if (*request.body_file->length > file_size - start) return not_sent("upload range lies outside the file");
      end = start + *request.body_file->length;
    }
    t.body_fd = fd;
    t.body_pos = start;
    t.body_end = end;
  }

  CURL* easy = impl_->take();
  if (!easy) return not_sent("out of memory");
  t.easy = easy;
  char error_buffer[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer);
  // Keeps libcurl from using signals for timeouts, which is unsuitable in a program with several
  // threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are followed, but never from a secure address to a plain one.
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
  // Depends on the first address: one that began as https may not be redirected to http at all.
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, parts->scheme == "http" ? "http,https" : "https");
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  // A loopback address never goes through a proxy.
  if (is_loopback_host(parts->host)) curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.list);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &t);
  // Without a timeout there is no limit on the total duration, and on_progress alone ends a
  // transfer that has stopped moving.
  if (request.timeout) curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout->count()));
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));

  if (request.method == "GET") {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (request.body_file) {
    curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(easy, CURLOPT_READFUNCTION, on_read);
    curl_easy_setopt(easy, CURLOPT_READDATA, &t);
    // The length of the chosen range, not of the file. It must match what on_read delivers, since
    // libcurl announces it to the server.
    curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(t.body_end - t.body_pos));
    if (request.method != "PUT") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else {
    // The explicit size lets a body contain NUL bytes. libcurl keeps the pointer without copying,
    // so request.body must stay unchanged during the transfer.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
    if (request.method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  const CURLcode rc = curl_easy_perform(easy);
  // Stays 0 when no HTTP status was received; the stage selection below relies on that.
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &response.status);
  curl_off_t uploaded = 0, request_bytes = 0;
  curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &uploaded);
  curl_easy_getinfo(easy, CURLINFO_REQUEST_SIZE, &request_bytes);
  // The handle keeps pointers into this call's locals; drop them before reuse.
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);
  impl_->give_back(easy);

  // Any completed exchange is a success here, whatever its status, so callers must check
  // response.status themselves.
  if (rc == CURLE_OK) return response;
  // Counted from the original offset, because body_pos has moved by now. With offset 60 and end
  // 100 the size is 40, and an upload that stopped after 25 bytes is reported as NotSent.
  const std::uint64_t body_size = !sends_body         ? 0
                                  : request.body_file ? t.body_end - request.body_file->offset
                                                      : request.body.size();
  HttpFailure failure{failure_text(rc, t, request, error_buffer), HttpFailureStage::Unfinished};
  // The order matters: an incomplete request is NotSent whatever the error code. Only after the
  // whole request went out do the next tests separate an empty reply and a reply that is not HTTP;
  // other errors stay Unfinished.
  if (request_bytes <= 0 || static_cast<std::uint64_t>(uploaded) < body_size)
    failure.stage = HttpFailureStage::NotSent;
  else if (rc == CURLE_GOT_NOTHING)
    failure.stage = HttpFailureStage::NoAnswer;
  else if (response.status == 0 && (rc == CURLE_UNSUPPORTED_PROTOCOL || rc == CURLE_WEIRD_SERVER_REPLY))
    failure.stage = HttpFailureStage::NotHttp;
  return std::unexpected(std::move(failure));
}

}  // namespace kv
