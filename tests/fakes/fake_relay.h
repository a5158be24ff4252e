#pragma once
// A loopback stand-in for the maker's relay:
//   - Kick chat counts: GET /kick/chat/{channel}?since=N with the
//     "x-kestravo-key" header. Replies are scripted in order; once the script
//     is done every poll gets 404.
//   - The assistant bridge: POST /bridge/poll?t={token} answered from its own
//     script (then 500 for ever), and POST /bridge/reply?t={token}, recorded
//     and answered 200, optionally after a delay.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "fakes/loopback_http.h"
#include "fakes/scripted_replies.h"

namespace kv::test {

class FakeRelay {
 public:
  struct Request {
    std::string channel;
    std::string since;  // the query value as received ("" when absent)
    std::string key;    // the x-kestravo-key header ("" when absent)
  };

  // One POST of the bridge: the query value "t" and the body as received.
  struct BridgePost {
    std::string token;
    std::string body;
  };

  FakeRelay();
  void push(int status, std::string body);
  std::string url() const { return http_.url(); }
  std::vector<Request> requests() const;

  void push_poll(int status, std::string body);
  // The next poll is answered with this status and a body that does not end
  // (until 256 MiB), sent for as long as the client reads it.
  void push_endless_poll(int status);
  // Bytes of endless bodies the client took.
  std::size_t endless_bytes_sent() const;
  // Runs at every poll before it is answered (on a server thread).
  void on_poll(std::function<void()> hook);
  void set_reply_delay(std::chrono::milliseconds delay);
  std::vector<BridgePost> polls() const;
  std::vector<BridgePost> replies() const;
  // The most reply posts that were being handled at the same moment.
  std::size_t most_replies_at_once() const;
  bool wait_for_replies(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(60)) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  ScriptedReplies script_{{404, ""}};
  ScriptedReplies poll_script_{{500, "{}"}};
  std::vector<Request> requests_;
  std::function<void()> poll_hook_;
  std::chrono::milliseconds reply_delay_{0};
  std::vector<BridgePost> polls_, replies_;
  std::size_t replying_ = 0, most_replying_ = 0;
  std::vector<int> endless_polls_;  // statuses, answered before the script
  std::size_t endless_sent_ = 0;
  LoopbackHttp http_;
};

}  // namespace kv::test
