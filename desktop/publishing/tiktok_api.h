#pragma once
// TikTok's API replies: every call goes out with the access token and comes
// back as one JSON envelope {data, error{code, message}}, judged by the
// envelope, never by the HTTP status. The envelope is read strictly: a key
// twice at any depth, trailing text, data of the wrong shape or a missing
// error object make the reply unreadable ("TikTok respondió {status}:
// {body}"). Also the creator information and the post status.
//
// Threads: any thread but the main one (the calls block on the network).
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/core/json_reader.h"

namespace kv {

struct AppState;

// The Spanish text of an error code other than "ok": the six known codes
// (exact, case-sensitive) have their own; any other is
// "TikTok respondió {code}: {message}".
std::string tiktok_error_text(std::string_view code, std::string_view message);

// Reads the envelope's data (present and not null) into the caller's record;
// the error is the reader's reason.
using TikTokDataReader = std::function<std::expected<void, std::string>(const JsonValue& data)>;

// A reply read as an envelope: nothing when its code is "ok" and its data was
// read, else the unreadable text, the code's text or "TikTok no devolvió
// datos". The data is read whatever the code: data of the wrong shape makes
// any reply unreadable.
std::expected<void, std::string> read_tiktok_envelope(long status, std::string_view body,
                                                      const TikTokDataReader& read_data);

// POSTs the JSON body to TikTok's API path ("/post/publish/status/fetch/")
// with the token and "application/json; charset=UTF-8", and reads the reply
// as an envelope. The token's or the transport's text on failure.
std::expected<void, std::string> tiktok_api_post(AppState& state, std::string_view path, std::string body,
                                                 const TikTokDataReader& read_data);

struct CreatorInfo {
  std::string creator_nickname;
  std::vector<std::string> privacy_level_options;
  bool comment_disabled = false;
  bool duet_disabled = false;
  bool stitch_disabled = false;
  std::int64_t max_video_post_duration_sec = 0;
};
std::expected<CreatorInfo, std::string> read_creator_info(const JsonValue& value);
std::expected<CreatorInfo, std::string> tiktok_creator_info(AppState& state);
// {"creatorNickname","privacyLevelOptions","commentDisabled","duetDisabled",
// "stitchDisabled","maxVideoPostDurationSec"}, compact.
std::string write_creator_info_view(const CreatorInfo& info);

// The post's status word, or "{status}: {fail_reason}" when TikTok gives a
// reason.
std::expected<std::string, std::string> tiktok_status(AppState& state, std::string_view publish_id);

// The display name of a user-information reply (data.user.display_name).
std::expected<std::string, std::string> read_tiktok_display_name(long status, std::string_view body);

}  // namespace kv
