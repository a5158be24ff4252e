#pragma once
// The YouTube live-chat source: while a YouTube broadcast is recorded it reads
// the broadcast's live chat from the YouTube Data API with the connected
// account's token. The messages already in the chat when it starts (the first
// page) are dropped; later pages are delivered spread over the wait between
// two requests (the larger of the service's polling interval and 15 s)
// according to the messages' own times. Every message becomes a chat event,
// a clip command also a vote (privileged for the chat's owner and its
// moderators). Any error ends the source with one line "youtube chat: {}" on
// standard error; no account, the broadcast going offline, the analyser
// ending or the session stopping end it quietly.
//
// Threads: watch_youtube_chat blocks its caller (a task of its own) until the
// source ends; its pauses return early when the session stops, and no request
// is made once the stop flag is set.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/chat/chat_sink.h"
#include "desktop/publishing/youtube_token.h"

namespace kv {

struct AppState;
struct ChatHandles;

// The video id in a link: after "youtu.be/", else "v=", else "/live/" (the
// first marker found decides), the run of letters, digits, "-" and "_" that
// follows, accepted when exactly 11 long. `has_marker` false: none of the
// markers occurs and the id has to come from yt-dlp.
struct LinkVideoId {
  bool has_marker = false;
  std::optional<std::string> id;
};
LinkVideoId video_id_in_link(std::string_view link);

// The id from the link, else from yt-dlp ("--print id"); nothing when neither
// gives exactly 11 characters. Blocking (runs yt-dlp when needed).
std::optional<std::string> youtube_video_id_job(const std::string& link);

// The time of day of an RFC 3339 date-time in seconds (the date and any zone
// are ignored); 0 when it does not read.
double youtube_clock_seconds(std::string_view published_at);

// The larger of the polling interval and 15 s.
std::chrono::milliseconds youtube_poll_wait(std::uint64_t polling_interval_millis);

// When each message of a page is delivered, in seconds after the page
// arrived: its distance from the first message, compressed into `wait` when
// the page spans longer (never stretched), never negative.
std::vector<double> spread_targets(const std::vector<double>& clock_times, double wait_secs);

struct YouTubeAuthor {
  std::string channel_id;
  bool owner = false;
  bool moderator = false;
};

struct YouTubeMessage {
  std::string published_at;
  std::string text;
  YouTubeAuthor author;
};

struct YouTubeMessages {
  std::vector<YouTubeMessage> items;
  std::optional<std::string> next_page_token;
  std::uint64_t polling_interval_millis = 0;
  bool offline = false;
};

// Strict readers of the two replies (unknown keys skipped, a key twice in one
// object refused, null as absent only for the optional members).
// The live details give the first active live chat id, or nothing.
std::expected<std::optional<std::string>, std::string> decode_live_details(std::string_view body);
std::expected<YouTubeMessages, std::string> decode_messages(std::string_view body);

struct YouTubeChatDeps {
  std::function<bool()> has_account;
  // The video id job (run on the blocking pool); the error is the pool's.
  std::function<std::expected<std::optional<std::string>, std::string>(const std::string& link)> video_id;
  std::function<std::expected<std::string, std::string>()> access_token;
  // The API's base address (endpoint table), or why it is not usable.
  std::function<std::expected<std::string, std::string>()> api_base;
  HttpSend send;
  ChatSleeper sleep;
  ChatReporter report;  // empty: standard error
};

inline constexpr std::chrono::seconds kYouTubeRequestTimeout{30};

// The source itself: nothing for a quiet end, else the error text.
std::expected<void, std::string> watch_youtube_chat(const std::string& link, const ChatSink& sink,
                                                    std::atomic<bool>& chat_live, const std::atomic<bool>& stop,
                                                    const YouTubeChatDeps& deps);

// Runs the source to its end, writes "youtube chat: {}" for an error and
// clears the chat-live flag. Catches everything.
void youtube_chat_task(const std::string& link, const ChatSink& sink, std::atomic<bool>& chat_live,
                       const std::atomic<bool>& stop, const YouTubeChatDeps& deps);

// The real dependencies: the stored account, the video id job on the blocking
// pool, youtube_access_token, the YouTube API endpoint and client of `state`,
// pauses that end when `stop` is set.
YouTubeChatDeps app_youtube_chat_deps(AppState& state, std::shared_ptr<std::atomic<bool>> stop);

// Starts a session's YouTube chat source as a detached task.
void start_youtube_chat(std::string link, ChatHandles handles, YouTubeChatDeps deps);

}  // namespace kv
