#include "desktop/commands/update_commands.h"

// Self-update commands (desktop/updates/updater.h). Both run as tasks.
#include "desktop/json_forms.h"
#include "desktop/updates/updater.h"

namespace kv {

CommandResult cmd_update_check(CommandCall& call) {
  auto info = check_for_update(call.app, default_update_config());
  if (!info) return std::unexpected(info.error());
  return write_update_info(*info);
}

// After a successful installation the application restarts and this call is
// never answered; only a restart that returns (in tests) answers null.
CommandResult cmd_update_install(CommandCall& call) {
  auto installed = install_update(call.app, default_update_config());
  if (!installed) return std::unexpected(installed.error());
  return write_null_result();
}

}  // namespace kv
