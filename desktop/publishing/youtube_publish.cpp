/*
 * Publishes a clip to YouTube with a resumable upload: one request sends the metadata and opens
 * the upload, a second sends the whole file to the address the first reply names. Local checks of
 * path, title, description, privacy and time come first, then the clip is opened, and only then is
 * a token fetched, so bad input costs no network call. The returned address is used only if it
 * shares the endpoint's origin, since the bearer token goes with it. The clip stays open across
 * both requests, which lets a failed upload be told apart from a file that changed size.
 */
#include "desktop/publishing/youtube_publish.h"

#include <chrono>

#include <curl/curl.h>
#include <fmt/format.h>

#include "desktop/app_state.h"
#include "desktop/clips/clip_folders.h"
#include "desktop/core/endpoints.h"
#include "desktop/core/json_writer.h"
#include "desktop/publishing/record_fields.h"
#include "desktop/publishing/upload_file.h"
#include "desktop/publishing/youtube_token.h"
#include "desktop/publishing/youtube_videos.h"
#include "engine/base/utf8.h"

namespace kv {

namespace {

using Clock = std::chrono::steady_clock;

// Once the whole video is sent, YouTube may take minutes to answer: that is
// no stall, and giving up early would make the user upload it twice.
constexpr std::chrono::minutes kUploadAnswerLimit{10};

// Counts Unicode scalars and not bytes, so an accented letter stored as one code point uses up one
// of the 5000. An empty description passes.
std::expected<void, std::string> check_description(std::string_view description) {
  if (scalar_count(description) > 5000 || description.find_first_of("<>") != std::string_view::npos)
    return std::unexpected("La descripción admite hasta 5000 caracteres y sin < >");
  return {};
}

bool is_privacy(std::string_view privacy) {
  return privacy == "private" || privacy == "public" || privacy == "unlisted";
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// 24 bytes, "T" at 10, "Z" at 23, digits at 0 to 3: nothing else is looked at.
bool is_publish_time(std::string_view text) {
  // The lengths add up as 10 characters, "T", 12 characters and "Z", which makes 24. The size test
  // runs first and keeps the indexing in range.
  return text.size() == 24 && text[10] == 'T' && text[23] == 'Z' && is_ascii_digit(text[0]) &&
         is_ascii_digit(text[1]) && is_ascii_digit(text[2]) && is_ascii_digit(text[3]);
}

std::string metadata(std::string_view title, const PublishRequest& request) {
  std::string out;
  JsonWriter w(out);
  w.begin_object();
  w.key("snippet").begin_object();
  w.key("title").string(title);
  w.key("description").string(request.description);
  w.key("categoryId").string("24");
  w.end_object();
  w.key("status").begin_object();
  // A scheduled video must be sent as private, because YouTube accepts publishAt only with that
  // status. The user's choice of privacy is then not sent.
  w.key("privacyStatus").string(request.publish_at ? "private" : request.privacy);
  w.key("selfDeclaredMadeForKids").boolean(false);
  if (request.publish_at) w.key("publishAt").string(*request.publish_at);
  w.end_object();
  w.end_object();
  return out;
}

// Visible ASCII (space and tab allowed), as a header value must be to be read
// as text.
bool is_visible_ascii(std::string_view text) {
  for (char c : text) {
    // Plain char may be signed; the cast keeps bytes from 0x80 up as large values, so they fail
    // the range test on every platform.
    const auto b = static_cast<unsigned char>(c);
    if (!((b >= 0x20 && b < 0x7f) || b == '\t')) return false;
  }
  return true;
}

struct Origin {
  std::string scheme, host, port;
  bool operator==(const Origin&) const = default;
};

// The origin of `url` read relative to `base`; nothing when it does not read.
std::optional<Origin> origin_of(const std::string& base, std::string_view url, std::string* absolute = nullptr) {
  // The base is set first and the second set is resolved against it, so a Location holding just a
  // path takes its scheme, host and port from the base, while an absolute one replaces them.
  CURLU* handle = curl_url();
  if (!handle) return std::nullopt;
  std::optional<Origin> origin;
  if (curl_url_set(handle, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
      curl_url_set(handle, CURLUPART_URL, std::string(url).c_str(), 0) == CURLUE_OK) {
    // All start as null, so the frees below are fine even when a later get fails after earlier
    // ones have allocated.
    char *scheme = nullptr, *host = nullptr, *port = nullptr, *full = nullptr;
    if (curl_url_get(handle, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(handle, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(handle, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK &&
        curl_url_get(handle, CURLUPART_URL, &full, 0) == CURLUE_OK) {
      // With CURLU_DEFAULT_PORT a missing port is filled in from the scheme: https without a port
      // and https with 443 give the same Origin.
      Origin o{scheme, host, port};
      // Scheme and host ignore case, so both are lowered before origins are compared.
      for (std::string* part : {&o.scheme, &o.host})
        for (char& c : *part) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
      origin = std::move(o);
      if (absolute) *absolute = full;
    }
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
    curl_free(full);
  }
  curl_url_cleanup(handle);
  return origin;
}

// The address to send the file to: the Location of the opening reply, when it
// lies on the upload endpoint's own origin over https (http only when that
// origin is loopback, as in tests). The bearer token goes nowhere else.
std::optional<std::string> upload_location(const HttpResponse& opened, const std::string& upload_url) {
  auto location = opened.header("location");
  if (!location || location->empty() || !is_visible_ascii(*location)) return std::nullopt;
  std::string absolute;
  auto target = origin_of(upload_url, *location, &absolute);
  // The endpoint goes through the same function as the target, so both sides are normalised alike.
  // If either cannot be read, there is no upload address.
  auto expected = origin_of(upload_url, upload_url);
  if (!target || !expected || *target != *expected) return std::nullopt;
  if (!check_service_url(absolute)) return std::nullopt;
  return absolute;
}

}  // namespace

std::expected<PublishRequest, std::string> read_publish_request(const JsonValue& value) {
  auto fields = record_fields(value, "PublishRequest", {"path", "title", "description", "privacy", "publishAt"});
  if (!fields) return std::unexpected(fields.error());
  PublishRequest request;
  const std::pair<const char*, std::string*> required[] = {{"path", &request.path},
                                                           {"title", &request.title},
                                                           {"description", &request.description},
                                                           {"privacy", &request.privacy}};
  // Relies on the first four names given to record_fields standing in the same order as required;
  // publishAt is the fifth, at index 4.
  for (std::size_t i = 0; i < 4; ++i) {
    const JsonValue* field = (*fields)[i];
    if (!field) return std::unexpected(missing_field(required[i].first));
    auto text = json_string(*field);
    if (!text) return std::unexpected(text.error());
    *required[i].second = std::move(*text);
  }
  // An absent publishAt and an explicit null both mean publish without a schedule; any other value
  // must be a string.
  if (const JsonValue* at = (*fields)[4]; at && !at->is_null()) {
    auto text = json_string(*at);
    if (!text) return std::unexpected(text.error());
    request.publish_at = std::move(*text);
  }
  return request;
}

std::string write_youtube_publish_result(const YouTubePublishResult& result) {
  std::string out;
  JsonWriter w(out);
  w.begin_object();
  w.key("videoId").string(result.video_id);
  w.key("url").string(result.url);
  w.key("tookMs").uint(result.took_ms);
  w.end_object();
  return out;
}

std::expected<YouTubePublishResult, std::string> youtube_publish(AppState& state, const PublishRequest& request) {
  auto path = check_clip_path(state, request.path);
  if (!path) return std::unexpected(path.error());
  // The reported time starts after the path check and covers the token, both requests and reading
  // the reply.
  const Clock::time_point start = Clock::now();
  auto title = check_video_title(request.title);
  if (!title) return std::unexpected(title.error());
  if (auto ok = check_description(request.description); !ok) return std::unexpected(ok.error());
  if (!is_privacy(request.privacy)) return std::unexpected("Privacidad no válida");
  if (request.publish_at && !is_publish_time(*request.publish_at))
    return std::unexpected("Fecha de publicación no válida");

  // Opened before the token is fetched, so an unreadable clip fails early and its size is known
  // for the length header.
  auto clip = open_upload_file(*path);
  if (!clip) return std::unexpected(clip.error());
  auto token = youtube_access_token(state);
  if (!token) return std::unexpected(token.error());
  auto base = endpoint_url(Endpoint::YoutubeApi);
  if (!base) return std::unexpected(base.error());

  HttpRequest open;
  open.method = "POST";
  open.url = *base + "/upload/youtube/v3/videos?uploadType=resumable&part=snippet,status";
  open.headers = {{"Authorization", "Bearer " + *token},
                  {"X-Upload-Content-Type", "video/mp4"},
                  {"X-Upload-Content-Length", fmt::format("{}", clip->size)},
                  {"Content-Type", "application/json"}};
  // This request carries only the JSON metadata. The video's type and length are announced in the
  // X-Upload headers, and its bytes follow in the PUT.
  open.body = metadata(*title, request);
  auto opened = state.youtube_api.http.send(open);
  if (!opened) return std::unexpected(opened.error());
  if (opened->status < 200 || opened->status > 299)
    return std::unexpected(youtube_api_error(opened->status, opened->body));
  auto location = upload_location(*opened, open.url);
  if (!location) return std::unexpected(std::string(kNoUploadUrl));

  HttpRequest put;
  put.method = "PUT";
  put.url = *location;
  put.headers = {{"Authorization", "Bearer " + *token}, {"Content-Type", "video/mp4"}};
  // The whole file goes as a single range. The body borrows the clip's descriptor, so clip must
  // stay alive until the exchange returns.
  put.body_file = clip->body(0, clip->size);
  put.answer_limit = kUploadAnswerLimit;
  // Uses exchange because its error is an HttpFailure, whose stage tells video_upload_failure
  // whether the whole video had already gone out.
  auto sent = state.youtube_api.http.exchange(put);
  // The answer first: an upload YouTube accepted is a success, whatever
  // happens to the file afterwards.
  const bool accepted = sent && sent->status >= 200 && sent->status <= 299;
  // Checked before the transport error and the reply, because a clip that changed size explains
  // the failure better than either of them.
  if (!accepted && !clip->unchanged()) return std::unexpected(std::string(kUploadFileChanged));
  if (!sent) return std::unexpected(video_upload_failure(sent.error(), "YouTube", "en tu canal"));
  auto reply = youtube_api_response(*sent);
  if (!reply) return std::unexpected(reply.error());
  // Without an id there is no link to build, so even an accepted upload ends in an error here.
  const JsonValue* id = reply->is_object() ? reply->find("id") : nullptr;
  if (!id || !id->is_string()) return std::unexpected("YouTube no devolvió el id del video");

  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  return YouTubePublishResult{id->text, "https://youtu.be/" + id->text, static_cast<std::uint64_t>(took.count())};
}

}  // namespace kv
