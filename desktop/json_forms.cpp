/*
 * Renders stream, clip and music records, and single values, as JSON text. Records go through a
 * JsonWriter over a string, members in the order of the calls, while lone values need no writer.
 * The replies for one stream or one clip reuse the matching record writer, so both give the same
 * form.
 */
#include "desktop/json_forms.h"

#include "desktop/core/json_writer.h"

namespace kv {

namespace {

// Works on the caller's writer, so the same code serves a lone object and the elements of
// write_stream_list_result; a member added here shows up in both.
void stream_info(JsonWriter& w, const StreamInfo& info) {
  w.begin_object();
  w.key("id").uint(info.id);
  w.key("url").string(info.url);
  w.key("bufferedSecs").number(info.buffered_secs);
  w.key("uptimeSecs").uint(info.uptime_secs);
  w.key("alive").boolean(info.alive);
  w.key("paused").boolean(info.paused);
  w.key("chatLive").boolean(info.chat_live);
  // This key is written even without a value, whereas write_clip_info leaves absent members out,
  // so a reader has to handle both forms.
  w.key("seriesSecs").opt_number(info.series_secs);
  w.key("seriesMade").uint(info.series_made);
  w.end_object();
}

// Writes a bare object: the caller must have written its key just before.
void highlight(JsonWriter& w, const Highlight& h) {
  w.begin_object();
  w.key("score").number(h.score);
  w.key("loudDb").number(h.loud_db);
  w.key("chatRatio").number(h.chat_ratio);
  w.key("hype").number(h.hype);
  w.key("action").number(h.action);
  w.end_object();
}

// The 128 bytes are a head start against early reallocations, not a limit; a longer reply simply
// grows.
std::string reserved() {
  std::string out;
  out.reserve(128);
  return out;
}

}  // namespace

void write_stream_info(const StreamInfo& info, std::string& out) {
  JsonWriter w(out);
  stream_info(w, info);
}

void write_clip_info(const ClipInfo& info, std::string& out) {
  JsonWriter w(out);
  w.begin_object();
  w.key("streamId").uint(info.stream_id);
  w.key("url").string(info.url);
  w.key("path").path(info.path);
  w.key("thumbnail").opt_path(info.thumbnail);
  w.key("durationSecs").number(info.duration_secs);
  w.key("tookMs").uint(info.took_ms);
  w.key("createdAt").uint(info.created_at);
  // The key is written inside the test, because a key with no value after it would break the
  // object.
  if (info.highlight) {
    w.key("highlight");
    highlight(w, *info.highlight);
  }
  if (info.trigger) w.key("trigger").string(*info.trigger);
  if (info.part) w.key("part").uint(*info.part);
  w.end_object();
}

std::string write_stream_info_result(const StreamInfo& info) {
  std::string out = reserved();
  write_stream_info(info, out);
  return out;
}

std::string write_stream_list_result(const std::vector<StreamInfo>& list) {
  std::string out = reserved();
  JsonWriter w(out);
  w.begin_array();
  for (const StreamInfo& info : list) stream_info(w, info);
  w.end_array();
  return out;
}

std::string write_clip_info_result(const ClipInfo& info) {
  std::string out = reserved();
  write_clip_info(info, out);
  return out;
}

std::string write_clip_result(const ClipResult& result) {
  std::string out = reserved();
  JsonWriter w(out);
  w.begin_object();
  w.key("path").path(result.path);
  w.key("thumbnail").opt_path(result.thumbnail);
  w.key("durationSecs").number(result.duration_secs);
  w.key("tookMs").uint(result.took_ms);
  w.end_object();
  return out;
}

std::string write_text_result(std::string_view text) {
  std::string out = reserved();
  append_json_string(out, text);
  return out;
}

// An empty string still counts as text and gives a pair of quotes; only a missing one gives null.
std::string write_opt_text_result(const std::optional<std::string>& text) {
  return text ? write_text_result(*text) : write_null_result();
}

std::string write_bool_result(bool value) { return value ? "true" : "false"; }

// Large values keep all their digits here, but a reader that parses numbers as doubles rounds
// above 2^53: 9007199254740993 becomes 9007199254740992.
std::string write_uint_result(std::uint64_t value) { return std::to_string(value); }

std::string write_null_result() { return "null"; }

std::string write_music_info(const Music& music, bool pretty) {
  std::string out = reserved();
  JsonWriter w(out, pretty ? JsonWriter::Style::Pretty : JsonWriter::Style::Compact);
  w.begin_object();
  w.key("song").opt_path(music.song);
  w.key("name").opt_string(music.name);
  w.key("songSecs").number(music.song_secs);
  w.key("volume").uint(music.volume);
  w.key("auto").boolean(music.auto_);
  w.key("position").number(music.position);
  w.end_object();
  return out;
}

}  // namespace kv
