#pragma once
// A small HTTPS client over libcurl, shared by every remote service. TLS
// certificates are always verified. Plain http:// is refused unless the host
// is a loopback address (127.0.0.1, ::1, localhost), and redirects never lead
// from https:// to http://. A request that sets any header beyond the harmless
// ones (Accept, Content-Type, Range...), say a bearer token or the relay key,
// or that has a body (a token request's client secret and refresh token),
// follows no redirect to another origin, whatever the status: libcurl would
// hand that header, and on 307 and 308 that body, to the other site. One HttpClient per service keeps its connections
// alive between requests; a client may be used from several threads at once.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kv {

// A request body read from a file instead of memory (large uploads): `length`
// bytes from `offset`, or everything from `offset` to the end of the file.
// Only a window of the file is in memory at any time.
struct HttpFileBody {
  std::filesystem::path file;
  std::uint64_t offset = 0;
  std::optional<std::uint64_t> length;
  // When >= 0, the body is read from this open descriptor (the caller keeps
  // it) and `file` is not opened.
  int descriptor = -1;
  // When set, the file must keep this size: it is checked before sending and
  // again before the last piece of the body goes out, so a file that grew or
  // shrank ends the request before the server has the whole body.
  std::optional<std::uint64_t> expected_size = std::nullopt;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // When set, the body comes from this file and `body` is ignored.
  std::optional<HttpFileBody> body_file;
  // No limit on the whole request unless one is given (uploads have none).
  std::optional<std::chrono::milliseconds> timeout;
  // Every request: at most this long to connect, and it fails once no byte
  // has moved either way for `stall_limit`.
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(15)};
  std::chrono::milliseconds stall_limit{std::chrono::seconds(60)};
  // Once the whole body has been sent, waiting for the answer is not a stall:
  // a service may take minutes to take in an upload. When set, that wait (up
  // to the answer's first byte) is limited by this instead of stall_limit.
  std::optional<std::chrono::milliseconds> answer_limit;
  // Polled while the request runs; when it becomes true the request ends with
  // the error "cancelled".
  const std::atomic<bool>* cancel = nullptr;
  // When set, the body of a successful (2xx) response is handed over piece by
  // piece instead of being collected in HttpResponse::body; the body of any
  // other response is still collected there, so the caller can report it.
  // Returning false aborts the transfer. The second argument is the total
  // length when the server announced one.
  std::function<bool(std::string_view chunk, std::optional<std::uint64_t> total)> on_body;
  // When set, a body collected in HttpResponse::body (every body without
  // on_body, the error replies with it) that grows past this many bytes ends
  // the request with an error: a server cannot make us hold more.
  std::optional<std::size_t> max_collected_body;
};

// How far a failed request got: whether the server may have acted on it.
enum class HttpFailureStage {
  NotSent,     // the request did not reach the server whole (no connection, a failed send, refused before)
  NoAnswer,    // sent whole; the connection closed without a byte back
  NotHttp,     // sent whole; what came back has no HTTP status line
  Unfinished,  // sent whole; no whole answer came (a reset, a stall, an answer cut short or stopped)
};

struct HttpFailure {
  std::string text;  // as send() gives it
  HttpFailureStage stage = HttpFailureStage::NotSent;
};

struct HttpResponse {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;
  std::optional<std::string> header(std::string_view name) const;
};

class HttpClient {
 public:
  HttpClient();
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // The error is the transport's own description (English). A response with
  // any status, 4xx and 5xx included, is a success here.
  std::expected<HttpResponse, std::string> send(const HttpRequest& request) const;
  // The same, with how far a failed request got.
  std::expected<HttpResponse, HttpFailure> exchange(const HttpRequest& request) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// "404 Not Found": the status code followed by its standard reason phrase
// (just the code when the phrase is unknown).
std::string http_status_text(long status);
// The same with "<unknown status code>" in place of an unknown phrase:
// "599 <unknown status code>".
std::string http_status_with_reason(long status);

// 127.0.0.1 (any 127.x.y.z), ::1 (bracketed or not) and localhost.
bool is_loopback_host(std::string_view host);

// An address a service may be reached at: https://, or http:// to a loopback
// host, with a host. The error says what is wrong with it (English).
std::expected<void, std::string> check_service_url(std::string_view url);

}  // namespace kv
