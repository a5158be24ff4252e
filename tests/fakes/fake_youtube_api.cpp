/*
 * Imitates the video, chat, sign-in and upload endpoints a client calls, on one loopback server. A
 * request is generally recorded, then parked if its route is on hold, then answered with the next
 * scripted reply or the route's default. Routes are named by method and path, as in "POST /token",
 * and that string ties together the scripts, holds and request queries. Sign-in keeps real state:
 * authorize issues a code and token checks it before any script is used. Handlers and the test
 * share everything through mutex_, and changed_ signals when holds change.
 */
#include "fakes/fake_youtube_api.h"

#include <chrono>

#include <fmt/format.h>
#include <sodium.h>

namespace kv::test {

namespace {

// Two lowercase digits a byte, zero padded: 10 becomes "0a".
std::string hex(const unsigned char* bytes, std::size_t size) {
  std::string out;
  for (std::size_t i = 0; i < size; ++i) out += fmt::format("{:02x}", bytes[i]);
  return out;
}

std::string sha256_hex(std::string_view text) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  return hex(digest, sizeof digest);
}

// The S256 challenge of PKCE: the raw digest in URL-safe base64 without padding. 32 bytes give 43
// characters and a terminator, which fits out.
std::string s256_challenge(std::string_view verifier) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size());
  char out[64];
  sodium_bin2base64(out, sizeof out, digest, sizeof digest, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  return out;
}

FakeYouTubeApi::Request seen(const httplib::Request& req) {
  FakeYouTubeApi::Request r;
  r.method = req.method;
  r.path = req.path;
  for (const auto& [key, value] : req.params) r.params.emplace(key, value);
  for (const auto& [key, value] : req.headers) r.headers.emplace(key, value);
  r.authorization = req.get_header_value("Authorization");
  r.body = req.body;
  r.body_size = req.body.size();
  // Taken over req.body, which is empty for the streamed uploads; their handler puts in its own
  // size and digest.
  r.body_sha256 = sha256_hex(req.body);
  return r;
}

constexpr const char* kInvalidGrant = R"({"error":"invalid_grant","error_description":"Bad Request"})";

// `data` goes in as it is, so it must already be JSON. The doubled braces are fmt's escape for
// single ones.
std::string ok_envelope(std::string_view data) {
  return fmt::format(R"({{"data":{},"error":{{"code":"ok","message":"","log_id":"L1"}}}})", data);
}

}  // namespace

// Header names compare without regard to case. The four-iterator std::equal also compares lengths,
// so "Content" does not match "Content-Type". The result is empty when the header is absent.
std::string FakeYouTubeApi::Request::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (std::equal(key.begin(), key.end(), name.begin(), name.end(),
                   [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
      return value;
  return {};
}

std::string FakeYouTubeApi::Request::param(std::string_view name) const {
  auto it = params.find(std::string(name));
  return it == params.end() ? std::string() : it->second;
}

FakeYouTubeApi::FakeYouTubeApi() {
  // What a route answers when nothing is scripted. The token routes refuse by default, so a test
  // must push a reply before a sign-in can succeed. The two init routes are added at the end,
  // because their body needs the server's address.
  defaults_ = {
      {"GET /youtube/v3/videos", {200, R"({"items":[{"liveStreamingDetails":{"activeLiveChatId":"CHAT"}}]})"}},
      {"GET /youtube/v3/liveChat/messages", {200, R"({"items":[]})"}},
      {"POST /token", {400, kInvalidGrant}},
      {"GET /youtube/v3/channels", {200, R"({"items":[{"snippet":{"title":"Mi canal"}}]})"}},
      {"PUT /youtube/v3/videos", {200, "{}"}},
      {"POST /upload/youtube/v3/videos", {200, ""}},
      {"PUT /upload/session", {200, R"({"id":"VIDEO1","kind":"youtube#video"})"}},
      {"POST /v2/oauth/token/", {400, kInvalidGrant}},
      {"POST /functions/v1/tiktok-token", {400, kInvalidGrant}},
      {"GET /v2/user/info/", {200, ok_envelope(R"({"user":{"display_name":"Creadora"}})")}},
      {"POST /v2/post/publish/creator_info/query/",
       {200, ok_envelope(R"({"creator_nickname":"creadora","privacy_level_options":["PUBLIC_TO_EVERYONE","SELF_ONLY"],)"
                         R"("comment_disabled":false,"duet_disabled":false,"stitch_disabled":false,)"
                         R"("max_video_post_duration_sec":600})")}},
      {"POST /v2/post/publish/status/fetch/", {200, ok_envelope(R"({"status":"PROCESSING_UPLOAD"})")}},
      {"PUT /tiktok/upload", {201, ""}},
  };
  // State "xyz" and code "g-code-7" give "code=g-code-7&state=xyz". A test can put in its own
  // function to send back a wrong state or an error.
  redirect_query_ = [](const std::string& state, const std::string& code) {
    return fmt::format("code={}&state={}", code, state);
  };

  httplib::Server& s = http_.server();
  const auto serve = [this](const httplib::Request& req, httplib::Response& res) {
    const std::string route = req.method + " " + req.path;
    // Recorded before the hold, so a test can inspect a request that is still parked. The reply is
    // picked after the hold, so one pushed in the meantime still counts.
    record(seen(req));
    wait_if_held(route);
    ScriptedReply reply = next_reply(route);
    res.status = reply.status;
    res.set_content(reply.body, "application/json");
  };
  for (const char* path : {"/youtube/v3/videos", "/youtube/v3/liveChat/messages", "/youtube/v3/channels",
                           "/v2/user/info/"})
    s.Get(path, serve);
  s.Put("/youtube/v3/videos", serve);
  for (const char* path : {"/v2/post/publish/creator_info/query/", "/v2/post/publish/status/fetch/",
                           "/v2/post/publish/inbox/video/init/", "/v2/post/publish/video/init/"})
    s.Post(path, serve);

  s.Post("/upload/youtube/v3/videos", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string route = "POST /upload/youtube/v3/videos";
    record(seen(req));
    wait_if_held(route);
    ScriptedReply reply = next_reply(route);
    res.status = reply.status;
    std::optional<std::string> location;
    {
      std::lock_guard lock(mutex_);
      // Three cases: not customised gives this server's own session address, a custom text is sent
      // as it is, and a custom nullopt sends no Location at all.
      location = custom_location_ ? upload_location_ : std::optional<std::string>(http_.url() + "/upload/session");
    }
    // A scripted failure carries no Location, so the client gets no session to go on with.
    if (location && reply.status >= 200 && reply.status < 300) res.set_header("Location", *location);
    res.set_content(reply.body, "application/json");
  });

  // Upload sinks: the body is digested as it arrives.
  for (const char* path : {"/upload/session", "/tiktok/upload"}) {
    // The content reader hands over the body in pieces, so a large file is hashed without being
    // held in memory.
    s.Put(path, [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& content) {
      const std::string route = req.method + " " + req.path;
      crypto_hash_sha256_state digest;
      crypto_hash_sha256_init(&digest);
      std::uint64_t size = 0;
      content([&](const char* data, size_t length) {
        crypto_hash_sha256_update(&digest, reinterpret_cast<const unsigned char*>(data), length);
        size += length;
        return true;
      });
      unsigned char out[crypto_hash_sha256_BYTES];
      crypto_hash_sha256_final(&digest, out);
      Request r = seen(req);
      r.body.clear();
      // Replaces what seen() worked out from the empty req.body. Tests compare size and digest
      // with the file they sent, since the body itself is not kept.
      r.body_size = size;
      r.body_sha256 = hex(out, sizeof out);
      record(std::move(r));
      wait_if_held(route);
      ScriptedReply reply = next_reply(route);
      res.status = reply.status;
      res.set_content(reply.body, "application/json");
    });
  }

  // The flag picks how the code challenge is checked later: false for the base64url form, true for
  // the hex form.
  s.Get("/o/oauth2/v2/auth", [this](const httplib::Request& req, httplib::Response& res) { authorize(req, res, false); });
  s.Get("/v2/auth/authorize/", [this](const httplib::Request& req, httplib::Response& res) { authorize(req, res, true); });
  for (const char* path : {"/token", "/v2/oauth/token/", "/functions/v1/tiktok-token"})
    s.Post(path, [this](const httplib::Request& req, httplib::Response& res) { token(req.method + " " + req.path, req, res); });

  // An idle kept-alive connection of a client still alive must not hold up
  // the server's end for long.
  s.set_keep_alive_timeout(1);
  http_.start();
  // The init replies name this server's own upload address.
  const std::string init = ok_envelope(
      fmt::format(R"({{"publish_id":"v_inbox_file~v2.1","upload_url":"{}/tiktok/upload"}})", http_.url()));
  // The server is already running here, so unlike the first filling of defaults_ this one takes
  // the lock.
  std::lock_guard lock(mutex_);
  defaults_["POST /v2/post/publish/inbox/video/init/"] = {200, init};
  defaults_["POST /v2/post/publish/video/init/"] = {200, init};
}

FakeYouTubeApi::~FakeYouTubeApi() {
  {
    std::lock_guard lock(mutex_);
    // Lets go of handlers parked in wait_if_held before the server is stopped; they would
    // otherwise wait for a release that no longer comes.
    held_.clear();
  }
  changed_.notify_all();
  http_.stop();
}

// Stands for the consent page with the user's yes already given: it issues a fresh code and
// redirects at once. The challenge and redirect address are stored under the code for token() to
// check.
void FakeYouTubeApi::authorize(const httplib::Request& req, httplib::Response& res, bool hex_challenge) {
  record(seen(req));
  std::string code;
  std::string query;
  {
    std::lock_guard lock(mutex_);
    code = fmt::format("{}-code-{}", hex_challenge ? "tt" : "g", next_code_++);
    issued_[code] = {req.get_param_value("code_challenge"), hex_challenge, req.get_param_value("redirect_uri"), false};
    // Runs with mutex_ held, so a function given to set_redirect_query must not call methods of
    // this object that lock it.
    query = redirect_query_(req.get_param_value("state"), code);
  }
  res.status = 302;
  res.set_header("Location", req.get_param_value("redirect_uri") + "?" + query);
}

// For an authorization code, the code must be known and unused, and the verifier and redirect
// address must fit what authorize stored. Passing only leads on to the scripted reply, which may
// still be a refusal. Other grant types skip the check.
void FakeYouTubeApi::token(const std::string& route, const httplib::Request& req, httplib::Response& res) {
  record(seen(req));
  if (req.get_param_value("grant_type") == "authorization_code") {
    bool accepted = false;
    {
      std::lock_guard lock(mutex_);
      auto it = issued_.find(req.get_param_value("code"));
      if (it != issued_.end() && !it->second.used) {
        it->second.used = true;  // one time, whatever the outcome
        const std::string verifier = req.get_param_value("code_verifier");
        // Hashes the verifier in the form noted when the code was issued, so it can be compared as
        // text with the client's challenge.
        const std::string challenge = it->second.hex ? sha256_hex(verifier) : s256_challenge(verifier);
        accepted = challenge == it->second.challenge && req.get_param_value("redirect_uri") == it->second.redirect_uri;
      }
    }
    // Returns before the holds and the script, so a refused code does not use up a scripted reply.
    if (!accepted) {
      res.status = 400;
      res.set_content(R"({"error":"invalid_grant","error_description":"code, verifier or redirect refused"})",
                      "application/json");
      return;
    }
  }
  wait_if_held(route);
  // A second, narrower name for the same request: holding "POST /token grant_type=refresh_token"
  // parks refreshes and lets code exchanges through.
  wait_if_held(route + " grant_type=" + req.get_param_value("grant_type"));
  ScriptedReply reply = next_reply(route);
  res.status = reply.status;
  res.set_content(reply.body, "application/json");
}

void FakeYouTubeApi::record(Request request) {
  std::lock_guard lock(mutex_);
  requests_.push_back(std::move(request));
}

ScriptedReply FakeYouTubeApi::next_reply(const std::string& route) {
  ScriptedReplies* script = nullptr;
  {
    std::lock_guard lock(mutex_);
    auto& slot = replies_[route];
    // The script is made on first use and takes the default as it stands then; a route without one
    // answers 404. Later changes to defaults_ do not reach a script that exists.
    if (!slot) slot = std::make_unique<ScriptedReplies>(defaults_.count(route) ? defaults_[route] : ScriptedReply{404, ""});
    script = slot.get();
  }
  return script->next();
}

void FakeYouTubeApi::push_reply(const std::string& route, int status, std::string body) {
  ScriptedReplies* script = nullptr;
  {
    std::lock_guard lock(mutex_);
    auto& slot = replies_[route];
    // Made as in next_reply, so the route falls back to its default once the pushed replies are
    // used up.
    if (!slot) slot = std::make_unique<ScriptedReplies>(defaults_.count(route) ? defaults_[route] : ScriptedReply{404, ""});
    script = slot.get();
  }
  script->push(status, std::move(body));
}

// Puts a new script in place of the old one, which also drops replies still queued for the route.
// Call it before push_reply, not after.
void FakeYouTubeApi::set_default_reply(const std::string& route, int status, std::string body) {
  std::lock_guard lock(mutex_);
  defaults_[route] = {status, body};
  auto& slot = replies_[route];
  slot = std::make_unique<ScriptedReplies>(ScriptedReply{status, std::move(body)});
}

void FakeYouTubeApi::set_videos_reply(int status, std::string body) {
  set_default_reply("GET /youtube/v3/videos", status, std::move(body));
}

void FakeYouTubeApi::push_page(int status, std::string body) {
  push_reply("GET /youtube/v3/liveChat/messages", status, std::move(body));
}

void FakeYouTubeApi::push_token_reply(int status, std::string body) { push_reply("POST /token", status, std::move(body)); }

std::vector<FakeYouTubeApi::Request> FakeYouTubeApi::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// `route` must match method and path exactly, as in "GET /youtube/v3/videos"; the query is not
// part of the path. Gives copies in order of arrival.
std::vector<FakeYouTubeApi::Request> FakeYouTubeApi::requests_to(std::string_view route) const {
  std::lock_guard lock(mutex_);
  std::vector<Request> matching;
  for (const Request& r : requests_)
    if (r.method + " " + r.path == route) matching.push_back(r);
  return matching;
}

// Covers "POST /token" only; the other two token routes are reached through requests_to.
std::vector<FakeYouTubeApi::TokenRequest> FakeYouTubeApi::token_requests() const {
  std::vector<TokenRequest> tokens;
  for (const Request& r : requests_to("POST /token")) tokens.push_back({r.header("Content-Type"), r.body});
  return tokens;
}

void FakeYouTubeApi::set_upload_location(std::optional<std::string> location) {
  std::lock_guard lock(mutex_);
  // Tells "set to nothing" apart from "not set", which an empty optional alone could not.
  custom_location_ = true;
  upload_location_ = std::move(location);
}

void FakeYouTubeApi::set_redirect_query(std::function<std::string(const std::string&, const std::string&)> make) {
  std::lock_guard lock(mutex_);
  redirect_query_ = std::move(make);
}

// Affects requests that reach the hold check from now on. The name must be spelled as the handlers
// build it. Holding a route twice still takes one release.
void FakeYouTubeApi::hold(const std::string& route) {
  std::lock_guard lock(mutex_);
  held_.insert(route);
}

void FakeYouTubeApi::release(const std::string& route) {
  {
    std::lock_guard lock(mutex_);
    held_.erase(route);
  }
  changed_.notify_all();
}

// Waits until at least `count` requests are parked on the route at the same moment; false when the
// limit passes first. This lets a test act while a request is known to be in flight.
bool FakeYouTubeApi::wait_held(const std::string& route, std::size_t count, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return waiting_[route] >= count; });
}

void FakeYouTubeApi::wait_if_held(const std::string& route) {
  std::unique_lock lock(mutex_);
  if (!held_.count(route)) return;
  ++waiting_[route];
  // Wakes wait_held, which watches the count just raised.
  changed_.notify_all();
  // The wait gives up mutex_ while it sleeps, so release() can get in. Each wake-up checks this
  // route again, since changed_ is shared by all routes.
  changed_.wait(lock, [&] { return !held_.count(route); });
  --waiting_[route];
}

}  // namespace kv::test
