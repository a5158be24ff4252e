#include "fakes/fake_youtube_api.h"

namespace kv::test {

FakeYouTubeApi::FakeYouTubeApi() {
  auto record = [this](const httplib::Request& req) {
    Request seen{req.path, {}, req.get_header_value("Authorization")};
    for (const auto& [key, value] : req.params) seen.params.emplace(key, value);
    requests_.push_back(std::move(seen));
  };
  http_.server().Get("/youtube/v3/videos", [this, record](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    record(req);
    res.status = videos_.status;
    res.set_content(videos_.body, "application/json");
  });
  http_.server().Get("/youtube/v3/liveChat/messages",
                     [this, record](const httplib::Request& req, httplib::Response& res) {
                       {
                         std::lock_guard lock(mutex_);
                         record(req);
                       }
                       auto reply = pages_.next();
                       res.status = reply.status;
                       res.set_content(reply.body, "application/json");
                     });
  http_.server().Post("/token", [this](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(mutex_);
      token_requests_.push_back({req.get_header_value("Content-Type"), req.body});
    }
    auto reply = tokens_.next();
    res.status = reply.status;
    res.set_content(reply.body, "application/json");
  });
  // An idle kept-alive connection of a client still alive must not hold up
  // the server's end for long.
  http_.server().set_keep_alive_timeout(1);
  http_.start();
}

void FakeYouTubeApi::set_videos_reply(int status, std::string body) {
  std::lock_guard lock(mutex_);
  videos_ = {status, std::move(body)};
}

void FakeYouTubeApi::push_page(int status, std::string body) { pages_.push(status, std::move(body)); }

std::vector<FakeYouTubeApi::Request> FakeYouTubeApi::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void FakeYouTubeApi::push_token_reply(int status, std::string body) { tokens_.push(status, std::move(body)); }

std::vector<FakeYouTubeApi::TokenRequest> FakeYouTubeApi::token_requests() const {
  std::lock_guard lock(mutex_);
  return token_requests_;
}

}  // namespace kv::test
