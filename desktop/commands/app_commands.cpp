/*
 * Answers the version as text, and opens a video page in the browser once its address has passed a
 * prefix check.
 */
#include "desktop/commands/app_commands.h"

// Commands about the application itself.
#include <fmt/format.h>

#include "desktop/app_handle.h"
#include "desktop/json_forms.h"

namespace kv {

CommandResult cmd_app_version(CommandCall& call) { return write_text_result(call.app.version()); }

CommandResult cmd_open_video(CommandCall& call) {
  auto url = call.args.text("url");
  if (!url) return std::unexpected(url.error());
  if (!url->starts_with("https://youtu.be/") && !url->starts_with("https://www.youtube.com/"))
    return std::unexpected("Link no permitido");
  if (auto opened = call.app.open_in_browser(*url); !opened)
    return std::unexpected(fmt::format("No pude abrir el navegador: {}", opened.error()));
  return write_null_result();
}

}  // namespace kv
