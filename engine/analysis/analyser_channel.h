#pragma once
// The analyser channel of a capture session: an unbounded queue with many
// senders (the segment watcher, the chat source) and one receiver (the
// analyser thread). Events come out in the order they went in.
//
// Threads: any thread may send through its own AnalyserSender copy; only the
// analyser thread receives. A send never waits; it fails only once the
// receiver is gone. The receiver sees the channel closed when every sender
// has been destroyed and the queue is empty.
#include <chrono>
#include <memory>
#include <variant>

#include "engine/records.h"

namespace kv {

// One chat message as the analyser counts it.
struct ChatEvent {
  bool hype = false;  // laughter or a hype word
};

using AnalyserEvent = std::variant<Segment, ChatEvent>;

namespace detail {
struct AnalyserQueue;
}
struct AnalyserChannel;
AnalyserChannel make_analyser_channel();

class AnalyserSender {
 public:
  AnalyserSender() = default;  // not connected: every send fails
  AnalyserSender(const AnalyserSender& other);
  AnalyserSender& operator=(const AnalyserSender& other);
  AnalyserSender(AnalyserSender&& other) noexcept;
  AnalyserSender& operator=(AnalyserSender&& other) noexcept;
  ~AnalyserSender();

  // False when the receiver has gone away (the event is dropped).
  bool send(AnalyserEvent event) const;
  // Lets go of the channel early (as destruction does).
  void reset();

 private:
  friend AnalyserChannel make_analyser_channel();
  explicit AnalyserSender(std::shared_ptr<detail::AnalyserQueue> queue);
  std::shared_ptr<detail::AnalyserQueue> queue_;
};

class AnalyserReceiver {
 public:
  AnalyserReceiver(AnalyserReceiver&&) noexcept = default;
  AnalyserReceiver& operator=(AnalyserReceiver&&) noexcept;
  AnalyserReceiver(const AnalyserReceiver&) = delete;
  AnalyserReceiver& operator=(const AnalyserReceiver&) = delete;
  ~AnalyserReceiver();

  enum class Status { event, timed_out, closed };
  struct Received {
    Status status;
    AnalyserEvent event;  // meaningful only with Status::event
  };
  // Waits at most timeout (monotonic clock) for the next event.
  Received receive(std::chrono::milliseconds timeout);

 private:
  friend AnalyserChannel make_analyser_channel();
  explicit AnalyserReceiver(std::shared_ptr<detail::AnalyserQueue> queue);
  void close();
  std::shared_ptr<detail::AnalyserQueue> queue_;
};

struct AnalyserChannel {
  AnalyserSender sender;
  AnalyserReceiver receiver;
};

// The chat sources' name for a send: false when the analyser has ended.
inline bool send_analyser_event(const AnalyserSender& sender, AnalyserEvent event) {
  return sender.send(std::move(event));
}

}  // namespace kv
