#include "fakes/fake_relay.h"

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
  // An idle kept-alive connection of a client still alive must not hold up
  // the server's end for long.
  http_.server().set_keep_alive_timeout(1);
  http_.start();
}

void FakeRelay::push(int status, std::string body) { script_.push(status, std::move(body)); }

std::vector<FakeRelay::Request> FakeRelay::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

}  // namespace kv::test
