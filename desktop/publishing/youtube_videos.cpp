/*
 * Fetches video statistics and changes video titles through the YouTube Data API. Reads go through
 * youtube_api_get, which obtains the token and the endpoint; youtube_set_title builds its own PUT,
 * and both finish in send_and_read so that replies are judged alike. Changing a title is a read
 * followed by a write, because the snippet is sent back whole. The small JSON helpers accept
 * missing members, so a sparse reply yields empty texts and zero counts instead of an error.
 */
#include "desktop/publishing/youtube_videos.h"

#include <algorithm>
#include <array>
#include <charconv>

#include <fmt/format.h>

#include "desktop/app_state.h"
#include "desktop/core/endpoints.h"
#include "desktop/core/json_value_writer.h"
#include "desktop/core/json_writer.h"
#include "desktop/publishing/record_fields.h"
#include "desktop/publishing/youtube_token.h"
#include "engine/base/text.h"
#include "engine/base/utf8.h"

namespace kv {

namespace {

constexpr std::string_view kVideosPath = "/youtube/v3/videos";

// The accepted characters exclude the comma, so an id cannot split into two once youtube_stats
// joins the list.
bool is_video_id(std::string_view id) {
  return id.size() <= 20 && std::ranges::all_of(id, [](char c) {
           return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
         });
}

// Null or a value that is not an object gives null, which lets calls be nested: with no "snippet",
// member(member(&item, "snippet"), "title") is simply null.
const JsonValue* member(const JsonValue* object, std::string_view key) {
  return object && object->is_object() ? object->find(key) : nullptr;
}

std::string text_or_empty(const JsonValue* value) { return value && value->is_string() ? value->text : std::string(); }

// A count sent as decimal text: an optional "+", then digits only, within 64
// bits; anything else counts as 0.
std::uint64_t count_of(const JsonValue* value) {
  if (!value || !value->is_string()) return 0;
  std::string_view text = value->text;
  if (text.starts_with('+')) text.remove_prefix(1);
  // The digits are checked first because from_chars stops quietly at the first other character and
  // would read "12x" as 12.
  if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) return 0;
  std::uint64_t number = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  // A number past 64 bits, such as "18446744073709551616", makes from_chars report an error and
  // counts as 0.
  if (error != std::errc() || end != text.data() + text.size()) return 0;
  return number;
}

JsonValue string_value(std::string text) {
  JsonValue value;
  value.kind = JsonValue::Kind::String;
  value.text = std::move(text);
  return value;
}

std::expected<JsonValue, std::string> send_and_read(AppState& state, const HttpRequest& request) {
  auto response = state.youtube_api.http.send(request);
  if (!response) return std::unexpected(response.error());
  return youtube_api_response(*response);
}

}  // namespace

// The token comes first and may itself need a renewal request, so one call can mean two round
// trips. The path is inserted as given; only the query pairs are encoded.
std::expected<JsonValue, std::string> youtube_api_get(AppState& state, std::string_view path,
                                                      std::initializer_list<std::pair<std::string_view, std::string_view>> query) {
  auto token = youtube_access_token(state);
  if (!token) return std::unexpected(token.error());
  auto base = endpoint_url(Endpoint::YoutubeApi);
  if (!base) return std::unexpected(base.error());
  HttpRequest request;
  request.url = fmt::format("{}{}?{}", *base, path, form_pairs(query));
  request.headers.emplace_back("Authorization", "Bearer " + *token);
  return send_and_read(state, request);
}

std::expected<std::vector<VideoStats>, std::string> youtube_stats(AppState& state,
                                                                  const std::vector<std::string>& ids) {
  if (ids.empty()) return std::vector<VideoStats>{};
  // Runs before the token is fetched, so a bad list costs no request. One bad id refuses the whole
  // list.
  if (ids.size() > 50 || !std::ranges::all_of(ids, is_video_id)) return std::unexpected("Ids de video no válidos");
  std::string joined;
  // Ids "a" and "b" become "a,b" here, and form_pairs later sends that as "a%2Cb".
  for (const std::string& id : ids) joined += (joined.empty() ? "" : ",") + id;
  auto reply = youtube_api_get(state, kVideosPath, {{"part", "statistics,snippet"}, {"id", joined}});
  if (!reply) return std::unexpected(reply.error());
  std::vector<VideoStats> stats;
  const JsonValue* items = member(&*reply, "items");
  // A successful reply without an "items" array counts as no videos found, not as an error.
  if (!items || !items->is_array()) return stats;
  for (const JsonValue& item : items->items) {
    // May be null when the item has no statistics; the three counts below then become 0. Since
    // unknown ids are left out of the reply, results must be matched by id and not by position in
    // the request.
    const JsonValue* statistics = member(&item, "statistics");
    stats.push_back({text_or_empty(member(&item, "id")), text_or_empty(member(member(&item, "snippet"), "title")),
                     count_of(member(statistics, "viewCount")), count_of(member(statistics, "likeCount")),
                     count_of(member(statistics, "commentCount"))});
  }
  return stats;
}

std::string write_video_stats(const std::vector<VideoStats>& stats) {
  std::string out;
  JsonWriter w(out);
  w.begin_array();
  for (const VideoStats& s : stats) {
    w.begin_object();
    w.key("id").string(s.id);
    w.key("title").string(s.title);
    w.key("views").uint(s.views);
    w.key("likes").uint(s.likes);
    w.key("comments").uint(s.comments);
    w.end_object();
  }
  w.end_array();
  return out;
}

// Trimming comes before counting, so outer spaces do not use up the limit and a blank title has
// length 0 and fails. The length comes from scalar_count, not from the byte size. Callers must
// send the returned copy, since the argument may still carry the spaces.
std::expected<std::string, std::string> check_video_title(std::string_view title) {
  const std::string_view trimmed = trim_white_space(title);
  const std::size_t length = scalar_count(trimmed);
  if (length < 1 || length > 100 || trimmed.find_first_of("<>") != std::string_view::npos)
    return std::unexpected(std::string(kBadTitle));
  return std::string(trimmed);
}

// An update of the snippet part replaces it as a whole, so sending the title alone would lose
// fields such as the description and tags. That is why the current snippet is read first.
std::expected<void, std::string> youtube_set_title(AppState& state, std::string_view id, std::string_view title) {
  auto clean = check_video_title(title);
  if (!clean) return std::unexpected(clean.error());
  auto reply = youtube_api_get(state, kVideosPath, {{"part", "snippet"}, {"id", id}});
  if (!reply) return std::unexpected(reply.error());
  const JsonValue* items = member(&*reply, "items");
  // One id was asked for, so only the first item matters. A missing or empty list gives null,
  // which member passes on to the check below.
  const JsonValue* first = items && items->is_array() && !items->items.empty() ? &items->items.front() : nullptr;
  const JsonValue* found = member(first, "snippet");
  if (!found || !found->is_object()) return std::unexpected("Ese video ya no está en tu canal");

  // The keys the service fills itself go; everything else goes back as it came.
  constexpr std::array<std::string_view, 6> kFilledByService = {
      "thumbnails", "localized", "channelTitle", "publishedAt", "channelId", "liveBroadcastContent"};
  JsonValue snippet;
  snippet.kind = JsonValue::Kind::Object;
  bool titled = false;
  for (const JsonMember& m : found->members) {
    if (std::ranges::find(kFilledByService, m.key) != kFilledByService.end()) continue;
    // The new title takes the place of the first "title" key and later repeats are dropped, so
    // exactly one is sent.
    if (m.key == "title") {
      if (titled) continue;
      titled = true;
      snippet.members.push_back({"title", string_value(*clean)});
      continue;
    }
    snippet.members.push_back(m);
  }
  // A snippet that came without a title gets it at the end.
  if (!titled) snippet.members.push_back({"title", string_value(*clean)});

  // youtube_api_get keeps its token to itself, so it is asked for again; the cache normally
  // answers, and a token that expired in between is renewed.
  auto token = youtube_access_token(state);
  if (!token) return std::unexpected(token.error());
  auto base = endpoint_url(Endpoint::YoutubeApi);
  if (!base) return std::unexpected(base.error());
  HttpRequest put;
  put.method = "PUT";
  put.url = fmt::format("{}{}?part=snippet", *base, kVideosPath);
  put.headers.emplace_back("Authorization", "Bearer " + *token);
  put.headers.emplace_back("Content-Type", "application/json");
  // The writer fills put.body directly, so the object must be closed before the request is sent.
  JsonWriter w(put.body);
  w.begin_object().key("id").string(id).key("snippet");
  write_json_value(w, snippet);
  w.end_object();
  // The reply's content is not used, but it must still read as JSON. An error here does not prove
  // the title is unchanged, as the reply can fail after the service applied the update.
  auto sent = send_and_read(state, put);
  if (!sent) return std::unexpected(sent.error());
  return {};
}

}  // namespace kv
