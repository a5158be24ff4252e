/*
 * Publishes a clip on TikTok, as a draft or directly. tiktok_post checks the clip, plans its byte
 * ranges, announces size and plan in an init request, then PUTs the ranges in ascending order to
 * the URL that the init reply gave. One ChunkPlan serves both the announcement and the ranges, so
 * the two agree. A direct post first fetches the creator's information, which limits the privacy
 * choice and the interaction switches.
 */
#include "desktop/publishing/tiktok_post.h"

#include <chrono>

#include <fmt/format.h>

#include "desktop/app_state.h"
#include "desktop/clips/clip_folders.h"
#include "desktop/core/json_writer.h"
#include "desktop/publishing/record_fields.h"
#include "desktop/publishing/tiktok_api.h"
#include "desktop/publishing/upload_file.h"
#include "engine/base/utf8.h"

namespace kv {

namespace {

using Clock = std::chrono::steady_clock;

// Once a range is sent, TikTok may take minutes to answer (the last one
// completes the video): that is no stall.
constexpr std::chrono::minutes kUploadAnswerLimit{10};

// 67108864 bytes: a clip of exactly this size still goes as one range.
constexpr std::uint64_t kOneRangeAtMost = 64ull << 20;
// 33554432 bytes, or 2 to the power 25; the shift by 25 in tiktok_chunk_plan depends on this
// value.
constexpr std::uint64_t kRange = 32ull << 20;

// The publish_id is handed back to the caller after the upload; the upload_url is where the ranges
// go.
struct InitData {
  std::string publish_id;
  std::string upload_url;
};

// The comparison is exact, and an empty option list refuses every choice.
bool is_allowed_privacy(const CreatorInfo& creator, std::string_view privacy) {
  for (const std::string& option : creator.privacy_level_options)
    if (option == privacy) return true;
  return false;
}

// Writes a member, not a whole document: the caller must have an object open and close it
// afterwards.
void write_source_info(JsonWriter& w, std::uint64_t size, const ChunkPlan& plan) {
  w.key("source_info").begin_object();
  w.key("source").string("FILE_UPLOAD");
  w.key("video_size").uint(size);
  w.key("chunk_size").uint(plan.chunk_size);
  w.key("total_chunk_count").uint(plan.count);
  w.end_object();
}

void write_post_info(JsonWriter& w, const PostRequest& request, const CreatorInfo& creator) {
  w.key("post_info").begin_object();
  w.key("title").string(request.title);
  w.key("privacy_level").string(request.privacy);
  // Either side can switch an interaction off: if the request allows comments but the creator has
  // them disabled, disable_comment is true. The next two lines follow the same rule.
  w.key("disable_comment").boolean(!request.allow_comment || creator.comment_disabled);
  w.key("disable_duet").boolean(!request.allow_duet || creator.duet_disabled);
  w.key("disable_stitch").boolean(!request.allow_stitch || creator.stitch_disabled);
  w.key("brand_content_toggle").boolean(false);
  w.key("brand_organic_toggle").boolean(false);
  w.end_object();
}

std::expected<InitData, std::string> upload_init(AppState& state, std::string_view path, std::string body) {
  InitData init;
  auto read = tiktok_api_post(state, path, std::move(body), [&](const JsonValue& data) -> std::expected<void, std::string> {
    auto fields = record_fields(data, "InitData", {"publish_id", "upload_url"});
    if (!fields) return std::unexpected(fields.error());
    const char* names[] = {"publish_id", "upload_url"};
    std::string* into[] = {&init.publish_id, &init.upload_url};
    // Both fields are required; names and targets are parallel to the list given to record_fields.
    for (std::size_t i = 0; i < 2; ++i) {
      if (!(*fields)[i]) return std::unexpected(missing_field(names[i]));
      auto text = json_string(*(*fields)[i]);
      if (!text) return std::unexpected(text.error());
      *into[i] = std::move(*text);
    }
    return {};
  });
  if (!read) return std::unexpected(read.error());
  return init;
}

}  // namespace

std::expected<PostRequest, std::string> read_post_request(const JsonValue& value) {
  // Slots 0 to 3 are the texts and 4 to 6 the flags, matching the two tables below. All seven must
  // be present whatever the mode, so a draft needs privacy and the flags too.
  auto fields = record_fields(value, "PostRequest",
                              {"path", "title", "mode", "privacy", "allowComment", "allowDuet", "allowStitch"});
  if (!fields) return std::unexpected(fields.error());
  PostRequest request;
  const std::pair<const char*, std::string*> texts[] = {
      {"path", &request.path}, {"title", &request.title}, {"mode", &request.mode}, {"privacy", &request.privacy}};
  const std::pair<const char*, bool*> flags[] = {{"allowComment", &request.allow_comment},
                                                 {"allowDuet", &request.allow_duet},
                                                 {"allowStitch", &request.allow_stitch}};
  for (std::size_t i = 0; i < 4; ++i) {
    if (!(*fields)[i]) return std::unexpected(missing_field(texts[i].first));
    auto text = json_string(*(*fields)[i]);
    if (!text) return std::unexpected(text.error());
    *texts[i].second = std::move(*text);
  }
  for (std::size_t i = 0; i < 3; ++i) {
    if (!(*fields)[4 + i]) return std::unexpected(missing_field(flags[i].first));
    auto flag = json_bool(*(*fields)[4 + i]);
    if (!flag) return std::unexpected(flag.error());
    *flags[i].second = *flag;
  }
  return request;
}

std::string write_tiktok_post_result(const TikTokPostResult& result) {
  std::string out;
  JsonWriter w(out);
  w.begin_object().key("publishId").string(result.publish_id).key("tookMs").uint(result.took_ms).end_object();
  return out;
}

ChunkPlan tiktok_chunk_plan(std::uint64_t size) {
  if (size <= kOneRangeAtMost) return {size, 1};
  // The shift divides by kRange and rounds down, leaving the remainder to the last range: 100 MiB
  // gives 3 ranges, of 32, 32 and 36 MiB. Sizes above 64 MiB give at least 2, and the last range
  // stays below 64 MiB.
  return {kRange, size >> 25};
}

// Both ends are inclusive, as Content-Range wants. For 100 MiB, index 2 starts at 67108864 and
// ends at 104857599, the clip's last byte. The size must not be 0, or the unsigned end - 1 would
// wrap.
ByteRange tiktok_chunk_range(const ChunkPlan& plan, std::uint64_t size, std::uint64_t index) {
  const std::uint64_t first = index * plan.chunk_size;
  const std::uint64_t end = index + 1 == plan.count ? size : first + plan.chunk_size;
  return {first, end - 1};
}

// Counts lead bytes, so the text must be valid UTF-8: "é" takes two bytes and counts 1, an emoji
// of four bytes counts 2.
std::size_t utf16_length(std::string_view text) {
  std::size_t units = 0;
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if ((b & 0xC0) == 0x80) continue;  // continuation byte
    units += b >= 0xF0 ? 2 : 1;        // four-byte sequences lie outside the BMP
  }
  return units;
}

std::expected<TikTokPostResult, std::string> tiktok_post(AppState& state, const PostRequest& request) {
  auto path = check_clip_path(state, request.path);
  if (!path) return std::unexpected(path.error());
  // Taken before the file is opened, so the reported time covers the init request and the creator
  // query as well as the upload.
  const Clock::time_point start = Clock::now();
  auto clip = open_upload_file(*path);
  if (!clip) return std::unexpected(clip.error());
  // 0 bytes would make the range 0 to -1: refused before anything is sent.
  if (clip->size == 0) return std::unexpected("No pude leer el clip: el archivo está vacío");
  const ChunkPlan plan = tiktok_chunk_plan(clip->size);

  std::string body;
  JsonWriter w(body);
  std::string_view init_path;
  if (request.mode == "draft") {
    init_path = "/post/publish/inbox/video/init/";
    w.begin_object();
    write_source_info(w, clip->size, plan);
    w.end_object();
  } else if (request.mode == "direct") {
    // Checked before the first network call; a draft skips it because its body carries no title.
    if (utf16_length(request.title) > 2200) return std::unexpected("El texto admite hasta 2200 caracteres");
    // Asked for on each direct post, so the privacy check and the switches use the creator's
    // current settings.
    auto creator = tiktok_creator_info(state);
    if (!creator) return std::unexpected(creator.error());
    if (!is_allowed_privacy(*creator, request.privacy)) return std::unexpected("Elige quién puede ver el video");
    init_path = "/post/publish/video/init/";
    w.begin_object();
    write_post_info(w, request, *creator);
    write_source_info(w, clip->size, plan);
    w.end_object();
  } else {
    return std::unexpected("Modo de publicación no válido");
  }

  auto init = upload_init(state, init_path, std::move(body));
  if (!init) return std::unexpected(init.error());

  for (std::uint64_t i = 0; i < plan.count; ++i) {
    const ByteRange range = tiktok_chunk_range(plan, clip->size, i);
    HttpRequest put;
    put.method = "PUT";
    put.url = init->upload_url;
    // Content-Length comes from the body's length; no Authorization here.
    put.headers = {{"Content-Type", "video/mp4"},
                   {"Content-Range", fmt::format("bytes {}-{}/{}", range.first, range.last, clip->size)}};
    // The range's last byte is inclusive, hence the + 1 for the length.
    put.body_file = clip->body(range.first, range.last - range.first + 1);
    put.answer_limit = kUploadAnswerLimit;
    auto sent = state.tiktok_api.http.exchange(put);
    // The answer first: a range TikTok accepted is taken, whatever happens
    // to the file afterwards.
    const bool accepted = sent && sent->status >= 200 && sent->status <= 299;
    // A changed file is reported ahead of the transport or HTTP error, since it can be the cause
    // of either.
    if (!accepted && !clip->unchanged()) return std::unexpected(std::string(kUploadFileChanged));
    if (!sent) {
      // Only the last range, sent whole, can have made a video.
      if (i + 1 < plan.count) return std::unexpected(std::move(sent.error().text));
      return std::unexpected(video_upload_failure(sent.error(), "TikTok", "en TikTok"));
    }
    // An HTTP refusal of one range ends the upload; the ranges after it are not sent.
    if (sent->status < 200 || sent->status > 299)
      return std::unexpected(fmt::format("La subida a TikTok falló ({}): {}", http_status_with_reason(sent->status),
                                         lossy_utf8(sent->body)));
  }
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  return TikTokPostResult{std::move(init->publish_id), static_cast<std::uint64_t>(took.count())};
}

}  // namespace kv
