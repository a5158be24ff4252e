/*
 * Answers the web view's requests for the app's own scheme from the embedded assets.
 * register_app_scheme gives WebKit the serve callback and the content pointer; serve checks the
 * origin, looks the path up, decompresses the asset and passes the bytes to finish, which builds
 * the response. Refusals go through finish as well, so they carry the same policy header.
 */
#include "shell/app_scheme.h"

#include <libsoup/soup.h>

namespace kv::shell {

namespace {

void finish(WebKitURISchemeRequest* request, int status, const char* reason, std::string_view content_type,
            const std::string& policy, std::string body) {
  // The body moves to the heap because the stream may be read after finish returns; the GBytes
  // deletes the string when its last reference goes.
  auto* owned = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer data) { delete static_cast<std::string*>(data); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, status, reason);
  std::string type(content_type);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto* content = static_cast<const AppSchemeContent*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::string_view wanted = path ? path : "";
  // An empty path and "/" both mean the start page, so the bare origin loads it.
  if (wanted.empty() || wanted == "/") wanted = "/index.html";
  const EmbeddedAsset* asset = uri && is_app_uri(uri) ? content->assets.find(wanted) : nullptr;
  if (!asset) return finish(request, 404, "Not Found", "text/plain; charset=utf-8", content->policy, "");
  auto bytes = decompress(*asset);
  if (!bytes) return finish(request, 500, "Internal Server Error", "text/plain; charset=utf-8", content->policy, "");
  finish(request, 200, "OK", asset->mime, content->policy, std::move(*bytes));
}

}  // namespace

bool is_app_uri(std::string_view uri) {
  if (!uri.starts_with(kAppOrigin)) return false;
  std::string_view rest = uri.substr(kAppOrigin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

void register_app_scheme(WebKitWebContext* context, const AppSchemeContent* content) {
  std::string scheme(kAppScheme);
  // WebKit keeps the bare pointer and gets no destroy callback, so content stays the caller's to
  // free. The const_cast only fits the gpointer parameter; serve casts back to const.
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve, const_cast<AppSchemeContent*>(content),
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace kv::shell
