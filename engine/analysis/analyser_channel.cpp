/*
 * Implements the channel as one mutex-guarded queue shared by its senders and receiver through
 * shared_ptr. Connected senders are counted, and the last one to detach wakes the receiver so it
 * can report closed. The receiver marks itself gone on closing, which makes later sends fail.
 */
#include "engine/analysis/analyser_channel.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace kv {
namespace detail {

struct AnalyserQueue {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<AnalyserEvent> events;
  std::size_t senders = 0;
  bool receiver_alive = true;
};

}  // namespace detail

namespace {

void attach(const std::shared_ptr<detail::AnalyserQueue>& queue) {
  if (!queue) return;
  std::lock_guard lock(queue->mutex);
  ++queue->senders;
}

void detach(const std::shared_ptr<detail::AnalyserQueue>& queue) {
  if (!queue) return;
  bool last = false;
  {
    std::lock_guard lock(queue->mutex);
    last = --queue->senders == 0;
  }
  // Notified after unlocking, so the woken receiver need not wait for this thread to release the
  // mutex. The caller's shared_ptr keeps the queue alive meanwhile.
  if (last) queue->ready.notify_all();
}

}  // namespace

AnalyserSender::AnalyserSender(std::shared_ptr<detail::AnalyserQueue> queue) : queue_(std::move(queue)) {
  attach(queue_);
}

AnalyserSender::AnalyserSender(const AnalyserSender& other) : queue_(other.queue_) { attach(queue_); }

AnalyserSender& AnalyserSender::operator=(const AnalyserSender& other) {
  if (this != &other) {
    // The new queue is counted before the old one is released; if both are the same queue, a count
    // of 2 goes to 3 and back to 2.
    attach(other.queue_);
    reset();
    queue_ = other.queue_;
  }
  return *this;
}

// The count moves along with the pointer: other is left null, so its destructor detaches nothing.
AnalyserSender::AnalyserSender(AnalyserSender&& other) noexcept : queue_(std::move(other.queue_)) {}

AnalyserSender& AnalyserSender::operator=(AnalyserSender&& other) noexcept {
  if (this != &other) {
    reset();
    queue_ = std::move(other.queue_);
  }
  return *this;
}

AnalyserSender::~AnalyserSender() { reset(); }

void AnalyserSender::reset() {
  detach(queue_);
  // Nulling the pointer makes a second reset, such as the destructor's, a no-op instead of a
  // double decrement.
  queue_.reset();
}

bool AnalyserSender::send(AnalyserEvent event) const {
  if (!queue_) return false;
  {
    std::lock_guard lock(queue_->mutex);
    // Checked under the lock that close() takes, so no event can be queued after close() has
    // cleared the queue.
    if (!queue_->receiver_alive) return false;
    queue_->events.push_back(std::move(event));
  }
  queue_->ready.notify_one();
  return true;
}

AnalyserReceiver::AnalyserReceiver(std::shared_ptr<detail::AnalyserQueue> queue) : queue_(std::move(queue)) {}

AnalyserReceiver& AnalyserReceiver::operator=(AnalyserReceiver&& other) noexcept {
  if (this != &other) {
    close();
    queue_ = std::move(other.queue_);
  }
  return *this;
}

AnalyserReceiver::~AnalyserReceiver() { close(); }

void AnalyserReceiver::close() {
  if (!queue_) return;
  std::lock_guard lock(queue_->mutex);
  queue_->receiver_alive = false;
  queue_->events.clear();
}

AnalyserReceiver::Received AnalyserReceiver::receive(std::chrono::milliseconds timeout) {
  if (!queue_) return {Status::closed, ChatEvent{}};
  // A fixed deadline keeps spurious wake-ups from lengthening the wait.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock lock(queue_->mutex);
  queue_->ready.wait_until(lock, deadline, [&] { return !queue_->events.empty() || queue_->senders == 0; });
  // Events come before the closed state: with two queued and no senders left, three calls give
  // event, event, closed.
  if (!queue_->events.empty()) {
    AnalyserEvent event = std::move(queue_->events.front());
    queue_->events.pop_front();
    return {Status::event, std::move(event)};
  }
  return {queue_->senders == 0 ? Status::closed : Status::timed_out, ChatEvent{}};
}

AnalyserChannel make_analyser_channel() {
  auto queue = std::make_shared<detail::AnalyserQueue>();
  return {AnalyserSender(queue), AnalyserReceiver(queue)};
}

}  // namespace kv
