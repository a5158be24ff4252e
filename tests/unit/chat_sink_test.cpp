/*
 * Drives the sink that a chat connection writes to. Messages go out as events on the analyser
 * channel, clip commands go to a shared vote, and the results tell the connection when to stop.
 * The sleeper shares the session's stop flag.
 */
#include "desktop/chat/chat_sink.h"

#include <gtest/gtest.h>

#include "engine/chat/chat_handles.h"

namespace kv {
namespace {

using namespace std::chrono_literals;

TEST(SessionChatSink, VotesOnClipCommandsAndCountsEveryMessage) {
  AnalyserChannel channel = make_analyser_channel();
  ChatHandles handles{channel.sender, std::make_shared<std::atomic<bool>>(false),
                      std::make_shared<std::atomic<bool>>(false), std::make_shared<ClipVote>()};
  ChatSink sink = session_chat_sink(handles);

  EXPECT_TRUE(sink.message("UCviewer", "hola", false));
  EXPECT_FALSE(take_clip_trigger(*handles.vote));
  EXPECT_TRUE(sink.message("UCowner", "  !clipea ya", true));  // privileged: fires at once
  EXPECT_TRUE(take_clip_trigger(*handles.vote));
  EXPECT_TRUE(sink.chat(true));
  sink.vote("mod", true);
  EXPECT_FALSE(take_clip_trigger(*handles.vote));  // within 20 s of the firing: ignored

  std::vector<bool> hype;
  // The two messages arrive as plain events and chat(true) as the hype one, in the order sent.
  for (int i = 0; i < 3; ++i) {
    auto got = channel.receiver.receive(1s);
    ASSERT_EQ(got.status, AnalyserReceiver::Status::event);
    hype.push_back(std::get<ChatEvent>(got.event).hype);
  }
  EXPECT_EQ(hype, (std::vector<bool>{false, false, true}));

  // Once the analyser is gone, sends are refused.
  { auto gone = std::move(channel.receiver); }
  // The block above moves the receiver into a local that dies at its brace, which closes the
  // channel.
  EXPECT_FALSE(sink.chat(false));
  EXPECT_FALSE(sink.message("UCviewer", "hola", false));
}

TEST(SessionChatSink, SleeperEndsEarlyWhenTheSessionStops) {
  auto stop = std::make_shared<std::atomic<bool>>(false);
  ChatSleeper sleep = session_sleeper(stop);
  EXPECT_TRUE(sleep(1ms));
  stop->store(true);
  // The flag is set before the call, so the 30 seconds must not be waited out.
  EXPECT_FALSE(sleep(30s));
}

}  // namespace
}  // namespace kv
