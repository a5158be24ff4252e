/*
 * Plays the relay's three routes with handlers that run on server threads while the test scripts
 * and inspects them from its own. What the handlers record is guarded by mutex_, which is released
 * before anything slow: hooks, delays and the sending of answers. changed_ is signalled after a
 * poll or a reply is recorded, and wait_for_replies sleeps on it. http_ is the last member, so it
 * is destroyed before the state its handlers use.
 */
#include "fakes/fake_relay.h"

#include <optional>
#include <thread>

namespace kv::test {

FakeRelay::FakeRelay() {
  http_.server().Get(R"(/kick/chat/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(mutex_);
      requests_.push_back({req.matches[1], req.get_param_value("since"), req.get_header_value("x-kestravo-key")});
    }
    auto reply = script_.next();
    res.status = reply.status;
    res.set_content(reply.body, "application/json");
  });
  http_.server().Post("/bridge/poll", [this](const httplib::Request& req, httplib::Response& res) {
    std::function<void()> hook;
    std::optional<int> endless;
    {
      std::lock_guard lock(mutex_);
      polls_.push_back({req.get_param_value("t"), req.body});
      // Copied here and called after the lock is gone, so a hook may itself call methods that lock
      // mutex_, such as polls().
      hook = poll_hook_;
      if (!endless_polls_.empty()) {
        endless = endless_polls_.front();
        endless_polls_.erase(endless_polls_.begin());
      }
    }
    changed_.notify_all();
    if (hook) hook();
    if (endless) {
      res.status = *endless;
      // Called again for each chunk after this handler has returned, so it captures only `this`.
      // Blanks are valid before a JSON value, so a parser keeps waiting for one. 4096 chunks of 64
      // KiB make the 256 MiB; the total runs over all endless bodies together.
      res.set_chunked_content_provider("application/json", [this](std::size_t, httplib::DataSink& sink) {
        const std::string chunk(64 * 1024, ' ');
        if (!sink.write(chunk.data(), chunk.size())) return false;  // the client went away
        std::lock_guard lock(mutex_);
        endless_sent_ += chunk.size();
        if (endless_sent_ >= 256u * 1024 * 1024) sink.done();
        return true;
      });
      return;
    }
    auto reply = poll_script_.next();
    res.status = reply.status;
    res.set_content(reply.body, "application/json");
  });
  http_.server().Post("/bridge/reply", [this](const httplib::Request& req, httplib::Response& res) {
    std::chrono::milliseconds delay;
    {
      std::lock_guard lock(mutex_);
      // Counted in before the delay and out after it: three posts that overlap in their sleep
      // leave 3 here, and the peak does not fall again.
      most_replying_ = std::max(most_replying_, ++replying_);
      delay = reply_delay_;
    }
    std::this_thread::sleep_for(delay);
    {
      std::lock_guard lock(mutex_);
      --replying_;
      // Recorded only after the delay, so wait_for_replies counts posts whose delay is over.
      replies_.push_back({req.get_param_value("t"), req.body});
    }
    changed_.notify_all();
    res.set_content("{}", "application/json");
  });
  // Enough workers that the bridge's own limit on requests at once is what
  // shows, not the server's.
  http_.server().new_task_queue = [] { return new httplib::ThreadPool(64); };
  // An idle kept-alive connection of a client still alive must not hold up
  // the server's end for long.
  http_.server().set_keep_alive_timeout(1);
  // Started last, once the routes and settings are in place.
  http_.start();
}

void FakeRelay::push(int status, std::string body) { script_.push(status, std::move(body)); }

void FakeRelay::push_poll(int status, std::string body) { poll_script_.push(status, std::move(body)); }

void FakeRelay::push_endless_poll(int status) {
  std::lock_guard lock(mutex_);
  endless_polls_.push_back(status);
}

std::size_t FakeRelay::endless_bytes_sent() const {
  std::lock_guard lock(mutex_);
  return endless_sent_;
}

// Replaces the hook for later polls; a poll that has already copied the old one still runs it.
void FakeRelay::on_poll(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  poll_hook_ = std::move(hook);
}

void FakeRelay::set_reply_delay(std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  reply_delay_ = delay;
}

std::vector<FakeRelay::BridgePost> FakeRelay::polls() const {
  std::lock_guard lock(mutex_);
  return polls_;
}

std::vector<FakeRelay::BridgePost> FakeRelay::replies() const {
  std::lock_guard lock(mutex_);
  return replies_;
}

std::size_t FakeRelay::most_replies_at_once() const {
  std::lock_guard lock(mutex_);
  return most_replying_;
}

// `count` is the total since construction, not since this call. False means the limit passed
// first.
bool FakeRelay::wait_for_replies(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return replies_.size() >= count; });
}

std::vector<FakeRelay::Request> FakeRelay::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

}  // namespace kv::test
