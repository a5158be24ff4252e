#include "desktop/http_client.h"

// The transport arrives with the accounts work; until then every request
// fails without touching the network.
namespace kv {

struct HttpClient::Impl {};

HttpClient::HttpClient() : impl_(std::make_unique<Impl>()) {}
HttpClient::~HttpClient() = default;

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (key == name) return value;
  return std::nullopt;
}

std::expected<HttpResponse, std::string> HttpClient::send(const HttpRequest&) const {
  return std::unexpected("HTTP client not available");
}

}  // namespace kv
