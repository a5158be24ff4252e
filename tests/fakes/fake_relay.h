#pragma once
// A loopback stand-in for the maker's relay, as far as Kick chat counts go:
// GET /kick/chat/{channel}?since=N with the "x-kestravo-key" header. Replies
// are scripted in order; once the script is done every poll gets 404.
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

  FakeRelay();
  void push(int status, std::string body);
  std::string url() const { return http_.url(); }
  std::vector<Request> requests() const;

 private:
  mutable std::mutex mutex_;
  ScriptedReplies script_{{404, ""}};
  std::vector<Request> requests_;
  LoopbackHttp http_;
};

}  // namespace kv::test
