#pragma once
// ConnectorStatus: what the four assistant commands answer. `enabled` and
// `chatgpt` are the stored settings, not the live state of the connector and
// the bridge.
//
// Threads: the main thread; takes the settings lock briefly and, while the
// bridge is on, the secrets store's lock (the link token is made on first use).
#include <optional>
#include <string>

namespace kv {

struct AppState;

struct ConnectorStatus {
  bool enabled = false;
  bool chatgpt = false;
  std::optional<std::string> chatgpt_link;  // "{relay}/mcp/{token}" while chatgpt is on
  bool claude_installed = false;
  bool claude_connected = false;
  std::string command;  // this executable
};

ConnectorStatus connector_status(AppState& state);

// {"enabled","chatgpt","chatgptLink","claudeInstalled","claudeConnected","command"}, compact.
std::string write_connector_status(const ConnectorStatus& status);

}  // namespace kv
