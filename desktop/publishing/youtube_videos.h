#pragma once
// The YouTube Data API's videos resource: statistics of published videos and
// changing a video's title. Every request carries the account's access token
// and has its reply read by the Google reply rule (youtube_token.h).
//
// Threads: tasks or any thread but the main one (they block on the network).
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/core/json_reader.h"

namespace kv {

struct AppState;

inline constexpr std::string_view kNoUploadUrl = "YouTube no devolvió la URL de subida";
inline constexpr std::string_view kBadTitle = "El título debe tener de 1 a 100 caracteres y sin < >";

// A GET of an API path ("/youtube/v3/videos") with the query pairs
// form-encoded in order: the reply's JSON value, or the token's, the reply
// rule's or the transport's text.
std::expected<JsonValue, std::string> youtube_api_get(AppState& state, std::string_view path,
                                                      std::initializer_list<std::pair<std::string_view, std::string_view>> query);

struct VideoStats {
  std::string id;
  std::string title;
  std::uint64_t views = 0;
  std::uint64_t likes = 0;
  std::uint64_t comments = 0;
};

// Statistics of up to 50 videos, in the service's order (unknown ids are
// left out). No ids: an empty list without a request. More than 50, or an id
// that is not 0 to 20 of A-Z a-z 0-9 - _: "Ids de video no válidos".
std::expected<std::vector<VideoStats>, std::string> youtube_stats(AppState& state,
                                                                  const std::vector<std::string>& ids);
// [{"id","title","views","likes","comments"}...], compact.
std::string write_video_stats(const std::vector<VideoStats>& stats);

// The title trimmed of Unicode white space, when it then has 1 to 100
// characters and neither "<" nor ">"; else kBadTitle.
std::expected<std::string, std::string> check_video_title(std::string_view title);

// Changes a video's title: its snippet is read, the title replaced, the six
// keys the service fills itself removed, and everything else sent back as it
// came. "Ese video ya no está en tu canal" when the video has no snippet.
std::expected<void, std::string> youtube_set_title(AppState& state, std::string_view id, std::string_view title);

}  // namespace kv
