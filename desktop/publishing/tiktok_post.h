#pragma once
// Posting a clip to the connected TikTok account, as a draft in the inbox or
// as a direct post: the checks, the init call, then the file put to the
// upload address in byte ranges, one after another, read from disk piece by
// piece. The body of the tiktok_post command and of the assistant's draft
// tool.
//
// Threads: a task or any thread but the main one (it blocks on the network
// for as long as the upload takes).
#include <cstdint>
#include <expected>
#include <string>

#include "desktop/core/json_reader.h"

namespace kv {

struct AppState;

struct PostRequest {
  std::string path;
  std::string title;
  std::string mode;  // "draft" or "direct"
  std::string privacy;
  bool allow_comment = false;
  bool allow_duet = false;
  bool allow_stitch = false;
};

// The command's `req` object (all seven keys required); the error is the
// reader's reason.
std::expected<PostRequest, std::string> read_post_request(const JsonValue& value);

struct TikTokPostResult {
  std::string publish_id;
  std::uint64_t took_ms = 0;
};
// {"publishId","tookMs"}, compact.
std::string write_tiktok_post_result(const TikTokPostResult& result);

// How a file of `size` bytes (more than 0) is cut: one range up to 64 MiB;
// above that ranges of 32 MiB, the last one taking the rest (32 MiB to 64 MiB
// less one byte).
struct ChunkPlan {
  std::uint64_t chunk_size = 0;
  std::uint64_t count = 0;
};
ChunkPlan tiktok_chunk_plan(std::uint64_t size);
struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;  // inclusive
};
ByteRange tiktok_chunk_range(const ChunkPlan& plan, std::uint64_t size, std::uint64_t index);

// The length of a text in UTF-16 code units (a character outside the Basic
// Multilingual Plane counts 2).
std::size_t utf16_length(std::string_view text);

// The post. Its texts: check_clip_path's, "No pude leer el clip: {}" (also for
// an empty file, refused before anything is sent), "Modo de publicación no
// válido", "El texto admite hasta 2200 caracteres", "Elige quién puede ver el
// video", the token's and the envelope's texts, "La subida a TikTok falló
// ({status}): {body}", the transport's. No Authorization goes to the upload
// address. A clip that changes size while it is sent fails the post.
std::expected<TikTokPostResult, std::string> tiktok_post(AppState& state, const PostRequest& request);

}  // namespace kv
