#pragma once
// A small HTTPS client over libcurl, shared by every remote service. TLS
// certificates are always verified. One HttpClient per service keeps its
// connections alive between requests; a client may be used from several
// threads at once.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kv {

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // No time-out unless one is given.
  std::optional<std::chrono::milliseconds> timeout;
  // Polled while the request runs; when it becomes true the request ends with
  // an error.
  const std::atomic<bool>* cancel = nullptr;
  // When set, the response body is handed over piece by piece instead of being
  // collected in HttpResponse::body. Returning false aborts the transfer.
  // The second argument is the total length when the server announced one.
  std::function<bool(std::string_view chunk, std::optional<std::uint64_t> total)> on_body;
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

  // The error is the transport's own description.
  std::expected<HttpResponse, std::string> send(const HttpRequest& request) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kv
