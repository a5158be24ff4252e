#include "desktop/mcp/relay_bridge.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "desktop/app_handle.h"
#include "desktop/core/endpoints.h"
#include "desktop/core/http_client.h"
#include "desktop/core/json_reader.h"
#include "desktop/core/json_writer.h"
#include "desktop/mcp/dispatcher.h"
#include "desktop/mcp/mcp_json.h"
#include "desktop/mcp/tool_catalogue.h"
#include "desktop/secrets/secret_store.h"
#include "engine/loopback_http/random_token.h"

namespace kv {

namespace {

constexpr std::string_view kLinkSecret = "chatgpt_bridge";
constexpr std::chrono::milliseconds kFirstBackoff{1000};
constexpr std::chrono::milliseconds kLongestBackoff{60000};
// A poll that brought nothing sooner than this is followed by this pause, so
// that a relay that answers at once does not keep us polling in a loop.
constexpr std::chrono::milliseconds kQuietPoll{1000};

// POSTs a JSON body; the reply's JSON, or a failure (whose text is dropped:
// it could carry the address, and so the token).
std::optional<JsonValue> relay_post_json(const HttpClient& client, const std::string& url, std::string body,
                                         std::chrono::seconds timeout, std::size_t max_reply) {
  HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.headers.emplace_back("Content-Type", "application/json");
  request.body = std::move(body);
  request.timeout = timeout;
  // A larger reply, whatever its status, is a failure before it is all here.
  request.max_collected_body = max_reply;
  auto response = client.send(request);
  if (!response || response->status >= 400) return std::nullopt;
  auto value = parse_json(response->body);
  if (!value) return std::nullopt;
  return std::move(*value);
}

}  // namespace

std::optional<std::string> relay_address() {
  auto url = endpoint_url(Endpoint::Relay);
  if (!url) return std::nullopt;
  return std::move(*url);
}

std::expected<std::string, std::string> new_bridge_link() {
  std::string token = random_token(32);
  if (auto stored = secret_set(kLinkSecret, token); !stored) return std::unexpected(stored.error());
  return token;
}

std::optional<std::string> bridge_link_token() {
  if (auto stored = secret_get(kLinkSecret)) return stored;
  auto made = new_bridge_link();
  if (!made) return std::nullopt;
  return std::move(*made);
}

struct RelayBridge::Core : std::enable_shared_from_this<RelayBridge::Core> {
  explicit Core(RelayBridgeOptions o) : options(std::move(o)) {
    if (!options.sleep) options.sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
    if (!options.now) options.now = [] { return std::chrono::steady_clock::now(); };
  }

  RelayBridgeOptions options;
  HttpClient client;                 // the bridge's own, for polls and replies
  std::atomic<bool> wanted{false};   // the bridge flag
  std::atomic<bool> polling{false};  // a polling thread exists

  std::mutex mutex;  // guards everything below
  std::condition_variable changed;
  std::thread poller;
  std::shared_ptr<const McpContext> context;
  std::size_t answering = 0;  // request threads alive

  struct Pending {
    std::string reply_url;
    JsonValue request;
  };

  std::shared_ptr<const McpContext> current_context() {
    std::lock_guard lock(mutex);
    return context;
  }

  void poll_loop() {
    const std::shared_ptr<const McpContext> ctx = current_context();
    const std::string body = to_compact_json({{"tools", mcp_tools_list()}, {"version", ctx->version}});
    std::chrono::milliseconds backoff = kFirstBackoff;
    while (wanted.load()) {
      // Read again for every poll: a new link counts from the next poll on.
      auto relay = options.relay_address();
      auto token = relay ? options.link_token() : std::nullopt;
      if (!relay || !token) return;
      while (relay->ends_with('/')) relay->pop_back();
      const auto began = options.now();
      auto reply = relay_post_json(client, *relay + "/bridge/poll?t=" + *token, body, options.request_timeout,
                                   options.max_poll_reply);
      if (!reply) {
        options.sleep(backoff);
        backoff = std::min<std::chrono::milliseconds>(backoff * 2, kLongestBackoff);
        continue;
      }
      backoff = kFirstBackoff;
      std::vector<JsonValue> requests = take_requests(*reply);
      if (!requests.empty()) {
        const std::string reply_url = *relay + "/bridge/reply?t=" + *token;
        for (auto& request : requests) take(Pending{reply_url, std::move(request)}, ctx);
      } else if (options.now() - began < kQuietPoll) {
        options.sleep(kQuietPoll);
      }
    }
  }

  // The poll reply's array `requests` (its last occurrence); none otherwise.
  static std::vector<JsonValue> take_requests(JsonValue& reply) {
    if (!reply.is_object()) return {};
    for (auto it = reply.members.rbegin(); it != reply.members.rend(); ++it) {
      if (it->key != "requests") continue;
      if (!it->value.is_array()) return {};
      return std::move(it->value.items);
    }
    return {};
  }

  // A thread of its own for the request while fewer than max_running are
  // alive; else (or when no thread can be had) the answer that needs no
  // thread, posted from here.
  void take(Pending pending, const std::shared_ptr<const McpContext>& ctx) {
    auto shared = std::make_shared<Pending>(std::move(pending));
    {
      std::lock_guard lock(mutex);
      if (answering < options.max_running) {
        ++answering;
        try {
          std::thread([self = shared_from_this(), shared, ctx] { self->answer_on_own_thread(*shared, *ctx); }).detach();
          return;
        } catch (const std::system_error&) {
          --answering;
        }
      }
    }
    try {
      post_reply(*shared, mcp_dispatch_busy(*ctx, message_of(*shared), kRelayBusy));
    } catch (...) {
    }
  }

  void answer_on_own_thread(const Pending& pending, const McpContext& ctx) {
    try {
      post_reply(pending, mcp_dispatch(ctx, message_of(pending)));
    } catch (...) {
    }
    std::lock_guard lock(mutex);
    --answering;
    changed.notify_all();
  }

  static const JsonValue& message_of(const Pending& pending) {
    static const JsonValue kNull;
    const JsonValue* message = pending.request.find("msg");
    return message ? *message : kNull;
  }

  // A reply for every request, notifications included ({"reply":null}); the
  // outcome of the post is not looked at.
  void post_reply(const Pending& pending, std::optional<nlohmann::json> reply) {
    const JsonValue* rid = pending.request.find("rid");
    nlohmann::json body = {{"reply", reply ? std::move(*reply) : nlohmann::json()},
                           {"rid", rid ? to_sorted_json(*rid) : nlohmann::json()}};
    (void)relay_post_json(client, pending.reply_url, to_compact_json(body), options.request_timeout,
                          options.max_poll_reply);
  }
};

RelayBridge::RelayBridge(RelayBridgeOptions options) : core_(std::make_shared<Core>(std::move(options))) {}

RelayBridge::~RelayBridge() {
  core_->wanted = false;
  wait_idle();
}

std::expected<void, std::string> RelayBridge::start(AppState& state, AppHandle& app, bool on) {
  if (!on) {
    core_->wanted = false;
    return {};
  }
  if (!core_->options.relay_address()) return std::unexpected(std::string(kNoRelayServer));
  std::thread ended;
  {
    std::lock_guard lock(core_->mutex);
    core_->context = std::make_shared<const McpContext>(McpContext{state, app, app.version()});
    core_->wanted = true;
    if (core_->polling.exchange(true)) return {};  // the running thread carries on
    ended = std::move(core_->poller);
  }
  if (ended.joinable()) ended.join();  // its loop is over; it only has to finish
  std::lock_guard lock(core_->mutex);
  try {
    core_->poller = std::thread([core = core_] {
      try {
        core->poll_loop();
      } catch (...) {
      }
      core->polling = false;
      std::lock_guard lock(core->mutex);
      core->changed.notify_all();
    });
  } catch (const std::system_error& e) {
    core_->polling = false;
    return std::unexpected(std::string(e.what()));
  }
  return {};
}

bool RelayBridge::polling() const { return core_->polling.load(); }

void RelayBridge::wait_idle() {
  std::unique_lock lock(core_->mutex);
  core_->changed.wait(lock, [this] { return !core_->polling.load() && core_->answering == 0; });
  if (core_->poller.joinable()) {
    std::thread poller = std::move(core_->poller);
    lock.unlock();
    poller.join();
  }
}

RelayBridge& process_relay_bridge() {
  static RelayBridge* const bridge = new RelayBridge();  // lives as long as the process
  return *bridge;
}

std::expected<void, std::string> chatgpt_bridge_start(AppState& state, AppHandle& app, bool on) {
  return process_relay_bridge().start(state, app, on);
}

}  // namespace kv
