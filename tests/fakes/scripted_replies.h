#pragma once
// The replies a loopback fake gives, in order, then a fixed one for ever.
// Any thread.
#include <deque>
#include <mutex>
#include <string>

namespace kv::test {

struct ScriptedReply {
  int status = 200;
  std::string body;
};

class ScriptedReplies {
 public:
  explicit ScriptedReplies(ScriptedReply after) : after_(std::move(after)) {}
  void push(int status, std::string body) {
    std::lock_guard lock(mutex_);
    script_.push_back({status, std::move(body)});
  }
  ScriptedReply next() {
    std::lock_guard lock(mutex_);
    if (script_.empty()) return after_;
    ScriptedReply reply = std::move(script_.front());
    script_.pop_front();
    return reply;
  }

 private:
  std::mutex mutex_;
  std::deque<ScriptedReply> script_;
  ScriptedReply after_;
};

}  // namespace kv::test
