#pragma once
// A loopback stand-in for the YouTube Data API's live-chat calls:
// GET /youtube/v3/videos (live details) and GET /youtube/v3/liveChat/messages
// (pages), and for Google's token endpoint (POST /token: point
// KESTRAVO_GOOGLE_TOKEN_URL at url()). Replies are scripted; every request is
// recorded.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "fakes/loopback_http.h"
#include "fakes/scripted_replies.h"

namespace kv::test {

class FakeYouTubeApi {
 public:
  struct Request {
    std::string path;
    std::multimap<std::string, std::string> params;  // decoded query values
    std::string authorization;
  };

  FakeYouTubeApi();
  // The live details reply (200 with one live chat "CHAT" unless replaced).
  void set_videos_reply(int status, std::string body);
  // Message pages in order; once they are used up every page is empty.
  void push_page(int status, std::string body);
  std::string url() const { return http_.url(); }
  std::vector<Request> requests() const;

  struct TokenRequest {
    std::string content_type;
    std::string body;  // as received
  };
  // Token replies in order; once they are used up every renewal gets 400.
  void push_token_reply(int status, std::string body);
  std::vector<TokenRequest> token_requests() const;

 private:
  mutable std::mutex mutex_;
  ScriptedReply videos_{200, R"({"items":[{"liveStreamingDetails":{"activeLiveChatId":"CHAT"}}]})"};
  ScriptedReplies pages_{{200, R"({"items":[]})"}};
  std::vector<Request> requests_;
  ScriptedReplies tokens_{{400, R"({"error":"invalid_grant","error_description":"Bad Request"})"}};
  std::vector<TokenRequest> token_requests_;
  LoopbackHttp http_;
};

}  // namespace kv::test
