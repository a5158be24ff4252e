/*
 * Connects a chat source to a session: votes go to the shared clip vote, chat events to the
 * analyser channel. The sink's functions capture their own copies of the handles and do not refer
 * back to the ChatHandles object. The other functions supply a stoppable pause, a header value
 * test and an error line writer.
 */
#include "desktop/chat/chat_sink.h"

#include <algorithm>
#include <cstdio>

#include "engine/chat/chat_classify.h"
#include "engine/chat/chat_handles.h"
#include "engine/chat/clip_vote.h"
#include "engine/chat/twitch_reader.h"

namespace kv {

ChatSink session_chat_sink(const ChatHandles& handles) {
  ChatSink sink;
  sink.vote = [vote = handles.vote](const std::string& voter, bool privileged) {
    register_clip_vote(*vote, voter, privileged);
  };
  sink.chat = [tx = handles.analyser_tx](bool hype) { return send_analyser_event(tx, ChatEvent{hype}); };
  sink.message = [vote = handles.vote, tx = handles.analyser_tx](const std::string& voter, std::string_view text,
                                                                 bool privileged) {
    if (is_clip_command(text)) register_clip_vote(*vote, voter, privileged);
    // Only the analyser's answer is returned, so the outcome of a vote does not end the source.
    return send_analyser_event(tx, ChatEvent{is_hype_message(text)});
  };
  return sink;
}

ChatSleeper session_sleeper(std::shared_ptr<std::atomic<bool>> stop) {
  return [stop = std::move(stop)](std::chrono::milliseconds duration) { return wait_in_naps(duration, *stop); };
}

bool is_valid_header_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    // As a signed char, a UTF-8 byte from 0x80 up would be negative and be refused as below 0x20.
    auto b = static_cast<unsigned char>(c);
    return (b < 0x20 && b != '\t') || b == 0x7F;
  });
}

void report_to_stderr(std::string_view line) {
  std::string text(line);
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace kv
