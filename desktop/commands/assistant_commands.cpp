#include "desktop/commands/assistant_commands.h"

// Assistant connection commands: the loopback connector, Claude Desktop's
// entry and the relay bridge. Each answers the connector status, or the first
// failure's text. A switch runs first; the setting is then stored (a failed
// save answers its text, and the switch stays as it was made).
#include <mutex>

#include "desktop/app_state.h"
#include "desktop/mcp/claude_config.h"
#include "desktop/mcp/connector.h"
#include "desktop/mcp/connector_status.h"
#include "desktop/mcp/relay_bridge.h"

namespace kv {

namespace {

CommandResult status_reply(CommandCall& call) { return write_connector_status(connector_status(call.state)); }

std::expected<void, std::string> store_setting(CommandCall& call, bool Settings::*member, bool on) {
  std::lock_guard lock(call.state.settings_mutex);
  call.state.settings.*member = on;
  return save_settings(call.state.settings);
}

std::expected<void, std::string> set_connector(CommandCall& call, bool on) {
  if (auto started = mcp_start(call.state, call.app, on); !started) return started;
  return store_setting(call, &Settings::mcp, on);
}

}  // namespace

CommandResult cmd_mcp_status(CommandCall& call) { return status_reply(call); }

CommandResult cmd_mcp_set_enabled(CommandCall& call) {
  auto on = call.args.boolean("on");
  if (!on) return std::unexpected(on.error());
  if (auto done = set_connector(call, *on); !done) return std::unexpected(done.error());
  return status_reply(call);
}

CommandResult cmd_mcp_claude(CommandCall& call) {
  auto on = call.args.boolean("on");
  if (!on) return std::unexpected(on.error());
  if (auto edited = edit_claude_config(*on, current_exe_string()); !edited) return std::unexpected(edited.error());
  // The bridge Claude Desktop starts needs a running connector.
  if (*on) {
    if (auto done = set_connector(call, true); !done) return std::unexpected(done.error());
  }
  return status_reply(call);
}

CommandResult cmd_mcp_chatgpt(CommandCall& call) {
  auto on = call.args.boolean("on");
  if (!on) return std::unexpected(on.error());
  auto new_link = call.args.opt_bool("newLink");
  if (!new_link) return std::unexpected(new_link.error());
  if (new_link->value_or(false)) {
    if (auto made = new_bridge_link(); !made) return std::unexpected(made.error());
  }
  if (auto started = chatgpt_bridge_start(call.state, call.app, *on); !started)
    return std::unexpected(started.error());
  if (auto stored = store_setting(call, &Settings::chatgpt, *on); !stored) return std::unexpected(stored.error());
  return status_reply(call);
}

}  // namespace kv
