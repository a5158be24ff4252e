#pragma once
// Uploading a clip to the connected YouTube channel as a new video: the
// checks, then the resumable upload in its simplest form (one request opens
// it with the metadata, one PUT sends the whole file, streamed from disk).
// The body of the youtube_publish command and of the assistant's YouTube
// tool.
//
// Threads: a task or any thread but the main one (it blocks on the network
// for as long as the upload takes).
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "desktop/core/json_reader.h"

namespace kv {

struct AppState;

struct PublishRequest {
  std::string path;
  std::string title;
  std::string description;
  std::string privacy;                   // "private", "public" or "unlisted"
  std::optional<std::string> publish_at; // "2025-07-01T18:00:00.000Z"
};

// The command's `req` object {path, title, description, privacy, publishAt?};
// the error is the reader's reason ("missing field `title`").
std::expected<PublishRequest, std::string> read_publish_request(const JsonValue& value);

struct YouTubePublishResult {
  std::string video_id;
  std::string url;  // "https://youtu.be/{id}"
  std::uint64_t took_ms = 0;
};
// {"videoId","url","tookMs"}, compact.
std::string write_youtube_publish_result(const YouTubePublishResult& result);

// Every check (clip path, title, description, privacy, publishAt) runs before
// the file is opened and before any request. The bearer token goes only to
// the upload endpoint's own origin: a Location elsewhere, or plain http off
// loopback, is "YouTube no devolvió la URL de subida" and nothing is sent.
// A clip that changes size while it is sent fails the upload.
std::expected<YouTubePublishResult, std::string> youtube_publish(AppState& state, const PublishRequest& request);

}  // namespace kv
