#pragma once
// Where a chat source delivers what it reads: the session's clip vote and its
// analyser channel. The session glue fills the functions in; tests record.
// Called from the source's own thread.
#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "desktop/core/http_client.h"

namespace kv {

struct ChatHandles;

struct ChatSink {
  // One clip vote (the session's vote rule, under its vote lock).
  std::function<void(const std::string& voter, bool privileged)> vote;
  // One chat event for the analyser; false when the analyser has ended.
  std::function<bool(bool hype)> chat;
  // One viewer message: a clip command votes, then the message is counted as
  // chat with its laughter/hype flag. False when the analyser has ended.
  std::function<bool(const std::string& voter, std::string_view text, bool privileged)> message;
};

// The session's vote and analyser channel as a sink.
ChatSink session_chat_sink(const ChatHandles& handles);

// Waits one pause of a chat source; false when the session stopped meanwhile.
using ChatSleeper = std::function<bool(std::chrono::milliseconds)>;

// A pause of a session's chat source: naps of 200 ms until the time is up or
// the session's stop flag is set.
ChatSleeper session_sleeper(std::shared_ptr<std::atomic<bool>> stop);

// One HTTP exchange; tests replace the client.
using HttpSend = std::function<std::expected<HttpResponse, std::string>(const HttpRequest&)>;

// Whether the text may travel as an HTTP header value: no control characters
// (tab allowed), so a value with CR or LF cannot add headers to a request.
bool is_valid_header_value(std::string_view value);

// Writes one line of a chat source on standard error (text without its line
// feed). Tests replace it to read the lines.
using ChatReporter = std::function<void(std::string_view line)>;
void report_to_stderr(std::string_view line);

}  // namespace kv
