#pragma once
// The loopback connector: an HTTP/1.1 server of our own on 127.0.0.1, at a
// port the system chooses, that hands each POST "/mcp" carrying the
// connector's token to the MCP dispatcher. mcp.json in the data folder
// announces the port and the token.
//
// Once switched on, the listener lives as long as its Connector (the
// process-wide one: as long as the process); switching off keeps it, deletes
// mcp.json and answers every request with the switched-off 403. The port and
// the token stay the same for the Connector's whole life.
//
// It runs on the loopback server (engine/loopback_http): one thread reads the
// requests, a complete one is answered on a short-lived thread of its own.
//
// Threads: start() from any thread (the main thread in the application).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "desktop/mcp/connector_http.h"

namespace kv {

class AppHandle;
struct AppState;

class Connector {
 public:
  explicit Connector(HttpServerLimits limits = connector_limits());
  // Stops accepting and waits for the requests being answered. The
  // process-wide connector is never destroyed.
  ~Connector();
  Connector(const Connector&) = delete;
  Connector& operator=(const Connector&) = delete;

  // On: binds the listener the first time (its error: the system's text) and
  // writes mcp.json (errors: write_mcp_file's). The tools act on `state` and
  // `app` (the last ones given; in the application they never change). Off:
  // deletes mcp.json when it names this connector's port. The switch is
  // recorded first, whatever fails after.
  std::expected<void, std::string> start(AppState& state, AppHandle& app, bool on);

  bool enabled() const;
  std::uint16_t port() const;  // 0 until the listener is bound
  std::string token() const;   // made at the first call

 private:
  struct Core;
  std::shared_ptr<Core> core_;
};

// The connector of the process, and its switch as start-up and the commands
// use it.
Connector& process_connector();
std::expected<void, std::string> mcp_start(AppState& state, AppHandle& app, bool on);

// At a normal exit: deletes mcp.json while it names this run's port.
void mcp_forget_endpoint();

}  // namespace kv
