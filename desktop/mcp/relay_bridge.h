#pragma once
// The relay bridge: lets a hosted assistant, which cannot reach this
// computer, use the same tools. While it is on, one thread long-polls the
// maker's relay ("{relay}/bridge/poll?t={token}") with the tool catalogue and
// the version, answers each relayed request with the MCP dispatcher and posts
// the answer to "{relay}/bridge/reply?t={token}". The token is the user's
// personal link ("{relay}/mcp/{token}"), stored as the secret
// "chatgpt_bridge"; it never reaches an error text or a log.
//
// Threads: start() from any thread (the main thread in the application). At
// most one polling thread, and each relayed request on a thread of its own,
// at most RelayBridgeOptions::max_running at once. A request beyond that
// never waits behind the running ones (which may be tool calls that take
// minutes): the polling thread answers it at once, a tool call with
// kRelayBusy and anything else (a ping, the tool list) as usual.
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kv {

class AppHandle;
struct AppState;

inline constexpr std::string_view kNoRelayServer = "Esta versión de KESTRAVO no trae el servidor del conector";
// The error (-32000) of a tool call that arrives while max_running requests
// are being answered.
inline constexpr std::string_view kRelayBusy =
    "KESTRAVO está atendiendo demasiadas peticiones a la vez: vuelve a intentarlo cuando termine alguna";

// The relay's address (KESTRAVO_RELAY_URL over the built-in one) without
// trailing "/"; none when not configured (or not an acceptable address).
std::optional<std::string> relay_address();

// Makes a new link token (32 random bytes, URL-safe Base64 without padding),
// stores it as "chatgpt_bridge" (the old link stops working) and answers it,
// or the store's error text.
std::expected<std::string, std::string> new_bridge_link();
// The stored token, or a new one when there is none; none when that fails.
std::optional<std::string> bridge_link_token();

struct RelayBridgeOptions {
  std::function<std::optional<std::string>()> relay_address = kv::relay_address;
  std::function<std::optional<std::string>()> link_token = bridge_link_token;
  std::function<void(std::chrono::milliseconds)> sleep;  // default: this thread sleeps
  std::function<std::chrono::steady_clock::time_point()> now;
  std::size_t max_running = 8;
  std::size_t max_poll_reply = 8 * 1024 * 1024;  // a larger reply is a failed poll
  std::chrono::seconds request_timeout{40};
};

class RelayBridge {
 public:
  explicit RelayBridge(RelayBridgeOptions options = {});
  // Switches off and waits for the polling thread and the requests (tests;
  // the process-wide bridge is never destroyed).
  ~RelayBridge();
  RelayBridge(const RelayBridge&) = delete;
  RelayBridge& operator=(const RelayBridge&) = delete;

  // On: kNoRelayServer when no relay is configured, and nothing changes;
  // else the bridge flag is set and a polling thread started unless one
  // runs. Off: the thread ends after its current poll or pause; requests
  // already taken are still answered.
  std::expected<void, std::string> start(AppState& state, AppHandle& app, bool on);

  bool polling() const;
  // Waits until the polling thread has ended and no request is being answered.
  void wait_idle();

 private:
  struct Core;
  std::shared_ptr<Core> core_;
};

RelayBridge& process_relay_bridge();
std::expected<void, std::string> chatgpt_bridge_start(AppState& state, AppHandle& app, bool on);

}  // namespace kv
