// The Twitch reader against a loopback IRC server: what it writes, how it
// reads lines, how it reconnects and how it stops.
#include "engine/chat/twitch_reader.h"

#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/chat/chat_handles.h"
#include "fakes/fake_irc_server.h"

namespace kv {
namespace {

using namespace std::chrono_literals;

// Drives the Twitch chat reader against a fake IRC server on loopback and records what it
// delivers. ReaderRun runs the reader on a second thread; its hooks store messages and back-off
// waits under one mutex, and the tests poll copies of those lists while they play the server's
// side of the connection. Stopping goes through a shared atomic flag, and the thread has to be
// joined before the recorder goes away. The last test runs the full chat thread instead and
// follows messages into the analyser channel and the clip vote.
struct Seen {
  std::string user, text;
  bool privileged;
  bool operator==(const Seen&) const = default;
};

// A reader on its own thread with recording hooks.
class ReaderRun {
 public:
  ReaderRun(std::uint16_t port, std::string channel = "canal") {
    // Called on the reader's thread. The user and text are copied into strings of their own, so
    // the record does not depend on how long the message's buffers live.
    hooks_.on_message = [this](const TwitchChatMessage& m) {
      std::lock_guard lock(mutex_);
      seen_.push_back({std::string(m.user), std::string(m.text), m.privileged});
    };
    // Records the back-off and returns at once instead of sleeping, so long waits cost the tests
    // no time. A false result tells the reader to give up; that happens when stop is set, or when
    // the wait limit given to start() is reached. A limit of 0 means no limit.
    hooks_.wait = [this](std::chrono::seconds backoff) {
      std::lock_guard lock(mutex_);
      waits_.push_back(backoff.count());
      if (stop_after_waits_ && waits_.size() >= stop_after_waits_) stop = true;
      return !stop.load();
    };
    // A fixed time of day, so nothing the reader derives from the clock varies between runs.
    hooks_.wall_clock = [] {
      return std::chrono::system_clock::time_point(
          std::chrono::duration_cast<std::chrono::system_clock::duration>(1'700'000'000s + 123'456'789ns));
    };
    server_ = {"127.0.0.1", port};
    channel_ = std::move(channel);
  }
  // The thread uses this object's members through the captured pointer, and destroying a joinable
  // std::thread ends the process, so it is joined before any member is destroyed.
  ~ReaderRun() { finish(); }

  void start(std::size_t stop_after_waits = 0) {
    // Written before the thread exists, so the wait hook can read it without a race.
    stop_after_waits_ = stop_after_waits;
    thread_ = std::thread([this] { run_twitch_reader(server_, channel_, stop, chat_live, hooks_); });
  }
  void finish() {
    stop = true;
    // The check lets a test join the thread itself, or call finish() early, before the destructor
    // calls it again.
    if (thread_.joinable()) thread_.join();
  }
  std::vector<Seen> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  std::vector<long> waits() {
    std::lock_guard lock(mutex_);
    return waits_;
  }
  bool wait_for_messages(std::size_t n, std::chrono::milliseconds timeout = 5s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      // seen() takes the lock only for the copy, so the reader can add messages while this loop
      // sleeps.
      if (seen().size() >= n) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  template <class Pred>
  static bool eventually(Pred pred, std::chrono::milliseconds timeout = 5s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (pred()) return true;
      std::this_thread::sleep_for(5ms);
    }
    // One last try after the deadline, for a condition that came true during the final sleep.
    return pred();
  }

  std::atomic<bool> stop{false};
  std::atomic<bool> chat_live{false};
  std::thread thread_;

 private:
  TwitchServer server_;
  std::string channel_;
  TwitchReaderHooks hooks_;
  std::mutex mutex_;
  std::vector<Seen> seen_;
  std::vector<long> waits_;
  std::size_t stop_after_waits_ = 0;
};

// The next connection, once the reader has logged in and joined.
std::optional<test::FakeIrcConnection> accept_joined(test::FakeIrcServer& server) {
  auto conn = server.accept();
  // Only fits readers on the default channel "canal"; the login test uses another channel and
  // accepts its connection itself.
  if (conn && conn->read_until("JOIN #canal\r\n").find("JOIN #canal\r\n") == std::string::npos) return std::nullopt;
  return conn;
}

TEST(TwitchReader, LogsInWithOneWriteAndAnswersPings) {
  test::FakeIrcServer server;
  ReaderRun reader(server.port(), "ibai");
  reader.start();
  auto conn = server.accept();
  ASSERT_TRUE(conn);
  EXPECT_EQ(conn->read_until("JOIN #ibai\r\n"),
            "CAP REQ :twitch.tv/tags\r\nPASS KWELDRAPOX\r\nNICK justinfan76789\r\nJOIN #ibai\r\n");
  // Two lines in one send: a ping with a payload, which must be echoed in the PONG, and a bare
  // one.
  conn->send("PING :tmi.twitch.tv\r\nPING\r\n");
  auto got = conn->read_until("PONG :tmi.twitch.tv\r\n");
  EXPECT_TRUE(got.ends_with("JOIN #ibai\r\nPONG :tmi.twitch.tv\r\n")) << got;
  // "PING" alone is no ping: nothing more is written.
  conn->send("PING :second\r\n");
  // read_until returns everything received so far, so an answer to the bare PING would show up
  // between these two PONG lines.
  EXPECT_TRUE(conn->read_until("PONG :second\r\n").ends_with("PONG :tmi.twitch.tv\r\nPONG :second\r\n"));
}

TEST(TwitchReader, ReadsLinesSplitAcrossReadsAndMarksTheChatLive) {
  test::FakeIrcServer server;
  ReaderRun reader(server.port());
  reader.start();
  auto conn = accept_joined(server);
  ASSERT_TRUE(conn);
  conn->send(":tmi.twitch.tv 001 justinfan76789 :Welcome\r\n");
  EXPECT_FALSE(reader.chat_live.load());
  conn->send(":justinfan76789.tmi.twitch.tv 366 justinfan76789 #canal :End of /NAMES list\r\n");
  EXPECT_TRUE(ReaderRun::eventually([&] { return reader.chat_live.load(); }));

  // Half a line, then more than one read time-out, then the rest.
  conn->send("@badges=moderator/1;color= :mod!mod@mod.tmi.twitch.tv PRIVMSG #canal :!cl");
  // The pending read times out while "!cl" is buffered; the half line must survive that to be
  // joined with "ip ya".
  std::this_thread::sleep_for(kTwitchReadTimeout + 200ms);
  conn->send(
      "ip ya\r\n:nightbot!n@n PRIVMSG #canal :Sigue al canal\r\n:ana!a@a PRIVMSG #canal :tengo 366 puntos\r\n"
      ":ana!a@a PRIVMSG #canal :jajaja\r\n");
  ASSERT_TRUE(reader.wait_for_messages(2));
  // Four lines give two records: the nightbot line and the message containing " 366 " are not
  // delivered. The moderator badge in the tags makes the first record privileged.
  EXPECT_EQ(reader.seen(), (std::vector<Seen>{{"mod", "!clip ya", true}, {"ana", "jajaja", false}}));
}

TEST(TwitchReader, StopsWithinAboutOneReadTimeOut) {
  test::FakeIrcServer server;
  ReaderRun reader(server.port());
  reader.start();
  auto conn = accept_joined(server);
  ASSERT_TRUE(conn);
  conn->send(":ana!a@a PRIVMSG #canal :hola\r\n");
  ASSERT_TRUE(reader.wait_for_messages(1));
  // No 366 was sent here, so a chat message also marks the chat live.
  ASSERT_TRUE(reader.chat_live.load());

  reader.stop = true;
  // The connection is closed once the pending read times out.
  EXPECT_TRUE(conn->peer_closed(3s));
  reader.thread_.join();
  EXPECT_FALSE(reader.chat_live.load());
  EXPECT_TRUE(reader.waits().empty());  // a stop is no failure: no wait follows
}

TEST(TwitchReader, ReconnectionWaitsGrowToThirtySecondsWhenUnreachable) {
  ReaderRun reader(test::closed_loopback_port());
  reader.start(/*stop_after_waits=*/7);
  reader.thread_.join();
  // The wait doubles from 1 s and is capped: 16 * 2 = 32 becomes 30. The seventh wait sets stop
  // and returns false, which ends the thread.
  EXPECT_EQ(reader.waits(), (std::vector<long>{1, 2, 4, 8, 16, 30, 30}));
  EXPECT_FALSE(reader.chat_live.load());
}

TEST(TwitchReader, ALostConnectionDoesNotResetTheWaitAndBadInputEndsIt) {
  test::FakeIrcServer server;
  ReaderRun reader(server.port());
  reader.start();
  // 1: the server closes the connection after a message.
  auto first = accept_joined(server);
  ASSERT_TRUE(first);
  first->send(":ana!a@a PRIVMSG #canal :uno\r\n");
  ASSERT_TRUE(reader.wait_for_messages(1));
  first->close();
  // 2: a line with bytes that are not UTF-8 ends the connection.
  auto second = accept_joined(server);
  ASSERT_TRUE(second);
  // The message on the first connection had marked the chat live; losing that connection must
  // clear the mark.
  EXPECT_FALSE(reader.chat_live.load());
  // "dos" precedes the bad line in the same send and must still be delivered.
  second->send(":ana!a@a PRIVMSG #canal :dos\r\n:ana!a@a PRIVMSG #canal :\xFF\xFE\r\n");
  EXPECT_TRUE(second->peer_closed(3s));
  // 3: a line that never ends is cut off at the cap.
  auto third = accept_joined(server);
  ASSERT_TRUE(third);
  // No line break follows, so the length cap is what has to end this connection.
  third->send(std::string(IrcLineBuffer::kMaxLine + 10, 'x'));
  EXPECT_TRUE(third->peer_closed(3s));
  // A fourth connection proves that the third wait has been recorded; stopping now adds no further
  // one.
  auto fourth = server.accept();
  ASSERT_TRUE(fourth);
  reader.finish();
  // Each connection had joined successfully, yet the waits keep doubling: 1, 2, 4.
  EXPECT_EQ(reader.waits(), (std::vector<long>{1, 2, 4}));
  EXPECT_EQ(reader.seen(), (std::vector<Seen>{{"ana", "uno", false}, {"ana", "dos", false}}));
}

TEST(TwitchChatThread, AModeratorsClipCommandFiresTheVoteAndEveryMessageIsChat) {
  test::FakeIrcServer server;
  AnalyserChannel channel = make_analyser_channel();
  ChatHandles handles{channel.sender, std::make_shared<std::atomic<bool>>(false),
                      std::make_shared<std::atomic<bool>>(false), std::make_shared<ClipVote>()};
  // std::thread copies handles, but the flags and the vote are shared pointers, so the test sees
  // and controls the same objects as the thread.
  std::thread reader(twitch_chat_thread, "canal", handles, TwitchServer{"127.0.0.1", server.port()});
  channel.sender.reset();

  auto conn = accept_joined(server);
  ASSERT_TRUE(conn);
  // A viewer's clip command alone is one vote of three; the moderator's fires.
  conn->send(":ana!a@a PRIVMSG #canal :!clip\r\n");
  conn->send(":ana!a@a PRIVMSG #canal :jajaja\r\n");
  conn->send("@badges=moderator/1 :mod!m@m PRIVMSG #canal :!CLIPEA\r\n");
  std::vector<bool> hype;
  while (hype.size() < 3) {
    auto got = channel.receiver.receive(5s);
    // Fails after 5 s without an event instead of blocking the test for good.
    ASSERT_EQ(got.status, AnalyserReceiver::Status::event);
    hype.push_back(std::get<ChatEvent>(got.event).hype);
  }
  EXPECT_EQ(hype, (std::vector<bool>{true, true, false}));  // "!clip" holds the hype word "clip"
  EXPECT_TRUE(take_clip_trigger(*handles.vote));
  EXPECT_TRUE(handles.chat_live->load());

  handles.stop->store(true);
  reader.join();
  EXPECT_FALSE(handles.chat_live->load());
  {
    std::lock_guard lock(handles.vote->mutex);
    EXPECT_TRUE(handles.vote->voters.empty());  // emptied by the firing
  }
}

}  // namespace
}  // namespace kv
