/*
 * Answers MCP messages over a loopback HTTP server and keeps the endpoint file in step with the
 * on/off switch. Core holds the shared state: start() sets the context, brings up the server once
 * and then writes the file. Each request runs Core::serve on its own thread, where
 * connector_answer judges it against the current switch, port and token and reaches mcp_dispatch
 * through a callback.
 */
#include "desktop/mcp/connector.h"

#include <atomic>
#include <mutex>
#include <optional>

#include "desktop/app_handle.h"
#include "desktop/mcp/dispatcher.h"
#include "desktop/mcp/mcp_file.h"
#include "engine/base/unique_fd.h"
#include "engine/loopback_http/loopback_listener.h"
#include "engine/loopback_http/random_token.h"

namespace kv {

struct Connector::Core {
  explicit Core(HttpServerLimits l) : limits(l) {}

  const HttpServerLimits limits;
  // Atomic because request threads read the switch and the port without taking start_mutex.
  std::atomic<bool> enabled{false};
  std::atomic<std::uint16_t> port{0};

  std::once_flag token_once;
  std::string token_value;
  // Request threads and start() may ask at the same moment; call_once lets one of them make the
  // token and the others wait. It never changes afterwards, so the reference can be read without a
  // lock.
  const std::string& token() {
    std::call_once(token_once, [this] { token_value = random_token(32); });
    return token_value;
  }

  // Serialises start() calls; guards the server and the context.
  std::mutex start_mutex;
  std::unique_ptr<LoopbackHttpServer> server;
  std::shared_ptr<const McpContext> context;

  // Hands out a shared copy, so a request keeps its context alive even if start() installs a new
  // one meanwhile.
  std::shared_ptr<const McpContext> current_context() {
    std::lock_guard lock(start_mutex);
    return context;
  }

  // One request, on its connection's thread.
  void serve(int socket, const HttpHead& head, std::string_view body) {
    // Never null here: start() sets the context before it creates the server, and nothing clears
    // it.
    const std::shared_ptr<const McpContext> ctx = current_context();
    const ConnectorGate gate{enabled.load(), port.load(), token()};
    const auto answer = connector_answer(head, body, gate, [&](const JsonValue& message) -> std::optional<std::string> {
      auto reply = mcp_dispatch(*ctx, message);
      if (!reply) return std::nullopt;
      return mcp_reply_text(*reply);
    });
    if (answer) write_all(socket, http_response_bytes(answer->status, answer->body));  // a failed write is dropped
  }
};

Connector::Connector(HttpServerLimits limits) : core_(std::make_shared<Core>(limits)) {}

Connector::~Connector() {
  std::unique_ptr<LoopbackHttpServer> server;
  {
    std::lock_guard lock(core_->start_mutex);
    server = std::move(core_->server);
  }
  server.reset();  // outside the lock: the requests it waits for take it
}

std::expected<void, std::string> Connector::start(AppState& state, AppHandle& app, bool on) {
  core_->enabled = on;
  const std::filesystem::path file = mcp_file_path();
  if (!on) {
    remove_mcp_file_of(file, core_->port.load());
    return {};
  }
  {
    std::lock_guard lock(core_->start_mutex);
    // Renewed at each switch-on, even when the server already runs; later requests pick it up
    // through current_context().
    core_->context = std::make_shared<const McpContext>(McpContext{state, app, app.version()});
    if (!core_->server) {
      auto bound = bind_loopback_listener();
      if (!bound) return std::unexpected(bound.error());
      // Known before the first request is read: Host is checked against it.
      core_->port = bound->port;
      // The server's handlers are done before the server is gone, and the
      // server goes before the core.
      Core* core = core_.get();
      auto server = LoopbackHttpServer::start(
          std::move(bound->socket), core_->limits,
          [core](int socket, const HttpHead& head, std::string_view body) { core->serve(socket, head, body); },
          MalformedHead::Close);
      if (!server) {
        // Back to 0, which stands for unbound. The server pointer is still empty, so a later
        // start() binds afresh.
        core_->port = 0;
        return std::unexpected(server.error());
      }
      core_->server = std::move(*server);
    }
  }
  // Written only once the server is up, so the file never announces a port before anything listens
  // there.
  return write_mcp_file(file, core_->port.load(), core_->token());
}

bool Connector::enabled() const { return core_->enabled.load(); }
std::uint16_t Connector::port() const { return core_->port.load(); }
std::string Connector::token() const { return core_->token(); }

Connector& process_connector() {
  // Never deleted, so process exit does not run ~Connector and wait for requests in progress.
  static Connector* const connector = new Connector();  // lives as long as the process
  return *connector;
}

std::expected<void, std::string> mcp_start(AppState& state, AppHandle& app, bool on) {
  return process_connector().start(state, app, on);
}

void mcp_forget_endpoint() {
  const std::uint16_t port = process_connector().port();
  // Port 0 means the listener was never bound, so this run has announced nothing that needs
  // removing.
  if (port != 0) remove_mcp_file_of(mcp_file_path(), port);
}

}  // namespace kv
