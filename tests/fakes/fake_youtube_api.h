#pragma once
// The loopback stand-in for every publishing service: Google's sign-in page
// and token endpoint, the YouTube Data API (live chat, channels, videos,
// resumable upload), TikTok's sign-in page, API and upload host, and the
// maker's backend token function. Point KESTRAVO_GOOGLE_ACCOUNTS_URL,
// _GOOGLE_TOKEN_URL, _YOUTUBE_API_URL, _TIKTOK_AUTH_URL, _TIKTOK_API_URL and
// _BACKEND_URL at url().
//
// Every request is recorded (method, path, query and form values, headers,
// body, its size and SHA-256). Uploads are digested as they arrive, never
// held whole. The sign-in pages keep each sign-in's code challenge, state and
// redirect address and answer 302 to the redirect address with a one-time
// code; the token endpoints check that code: a wrong verifier (S256 for
// Google, hex for TikTok), another redirect address or a reused code gets
// 400 invalid_grant. Other replies are scripted per route ("POST /token"),
// in order, then a default for ever. A route can be held: its requests wait
// until it is released; a token endpoint can also be held for one grant type
// alone ("POST /token grant_type=refresh_token"). Any thread.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/loopback_http.h"
#include "fakes/scripted_replies.h"

namespace kv::test {

class FakeYouTubeApi {
 public:
  struct Request {
    std::string path;
    std::multimap<std::string, std::string> params;  // decoded query values, and form values of a form body
    std::string authorization;
    std::string method;
    std::multimap<std::string, std::string> headers;  // as received
    std::string body;                                 // empty for uploads
    std::uint64_t body_size = 0;
    std::string body_sha256;  // lower-case hex
    std::string header(std::string_view name) const;
    std::string param(std::string_view name) const;
  };

  FakeYouTubeApi();
  ~FakeYouTubeApi();
  std::string url() const { return http_.url(); }
  std::vector<Request> requests() const;
  // The recorded requests of one route ("PUT /tiktok/upload").
  std::vector<Request> requests_to(std::string_view route) const;

  // Scripted replies of a route, in order, before its default.
  void push_reply(const std::string& route, int status, std::string body);
  void set_default_reply(const std::string& route, int status, std::string body);

  // The live details reply (200 with one live chat "CHAT" unless replaced).
  void set_videos_reply(int status, std::string body);
  // Message pages in order; once they are used up every page is empty.
  void push_page(int status, std::string body);

  struct TokenRequest {
    std::string content_type;
    std::string body;  // as received
  };
  // Google token replies in order; once they are used up every request gets 400.
  void push_token_reply(int status, std::string body);
  std::vector<TokenRequest> token_requests() const;

  // The Location of the upload opening's reply: url() + "/upload/session"
  // unless replaced; nothing leaves the header out.
  void set_upload_location(std::optional<std::string> location);

  // The query the sign-in pages redirect with, from the sign-in's state and
  // the code issued ("code=C&state=S" unless replaced).
  void set_redirect_query(std::function<std::string(const std::string& state, const std::string& code)> make);

  // Requests to a held route wait until it is released.
  void hold(const std::string& route);
  void release(const std::string& route);
  // Waits until `count` requests wait on the held route (false once the
  // limit has passed).
  bool wait_held(const std::string& route, std::size_t count,
                 std::chrono::milliseconds limit = std::chrono::seconds(10));

 private:
  struct Issued {
    std::string challenge;
    bool hex = false;
    std::string redirect_uri;
    bool used = false;
  };
  void record(Request request);
  ScriptedReply next_reply(const std::string& route);
  void wait_if_held(const std::string& route);
  // The sign-in page of a provider (`hex` for TikTok's challenge form).
  void authorize(const httplib::Request& req, httplib::Response& res, bool hex);
  // A token endpoint: the code checks for an authorization code, then the script.
  void token(const std::string& route, const httplib::Request& req, httplib::Response& res);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Request> requests_;
  std::map<std::string, std::unique_ptr<ScriptedReplies>> replies_;
  std::map<std::string, ScriptedReply> defaults_;
  std::map<std::string, Issued> issued_;
  std::optional<std::string> upload_location_;
  bool custom_location_ = false;
  std::function<std::string(const std::string&, const std::string&)> redirect_query_;
  std::set<std::string> held_;
  std::map<std::string, std::size_t> waiting_;
  int next_code_ = 1;
  LoopbackHttp http_;
};

}  // namespace kv::test
