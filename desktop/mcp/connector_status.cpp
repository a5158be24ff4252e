/*
 * Collects the assistant settings, the state of the Claude configuration and the ChatGPT link into
 * one snapshot, and writes such a snapshot as JSON. The chatgpt flag, copied under the settings
 * lock, decides whether the link is looked up at all.
 */
#include "desktop/mcp/connector_status.h"

#include <mutex>

#include "desktop/app_state.h"
#include "desktop/core/json_writer.h"
#include "desktop/mcp/claude_config.h"
#include "desktop/mcp/relay_bridge.h"

namespace kv {

ConnectorStatus connector_status(AppState& state) {
  ConnectorStatus status;
  if (auto file = claude_config_path()) {
    status.claude_installed = true;
    status.claude_connected = claude_connected(*file);
  }
  {
    // One lock covers both flags, so they belong to the same moment. It is released before the
    // link lookup, which may have to create and store a token.
    std::lock_guard lock(state.settings_mutex);
    status.enabled = state.settings.mcp;
    status.chatgpt = state.settings.chatgpt;
  }
  if (status.chatgpt) {
    if (auto relay = relay_address()) {
      if (auto token = bridge_link_token()) status.chatgpt_link = *relay + "/mcp/" + *token;
    }
  }
  status.command = current_exe_string();
  return status;
}

std::string write_connector_status(const ConnectorStatus& status) {
  std::string out;
  JsonWriter(out)
      .begin_object()
      .key("enabled")
      .boolean(status.enabled)
      .key("chatgpt")
      .boolean(status.chatgpt)
      .key("chatgptLink")
      .opt_string(status.chatgpt_link)
      .key("claudeInstalled")
      .boolean(status.claude_installed)
      .key("claudeConnected")
      .boolean(status.claude_connected)
      .key("command")
      .string(status.command)
      .end_object();
  return out;
}

}  // namespace kv
