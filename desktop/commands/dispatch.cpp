/*
 * Looks a command up by name in one static table, runs its body and settles the reply with what
 * the body returned. The row decides where that happens: a Main row finishes before
 * dispatch_command returns, while a Task row moves the arguments and the reply into a spawned
 * task. Both ways go through run, which turns an error or an exception of the body into a
 * rejection. The name index is built on first use from the same table, so the two cannot drift
 * apart.
 */
#include "desktop/commands/dispatch.h"

#include <optional>
#include <vector>

#include <fmt/format.h>

#include "desktop/commands/app_commands.h"
#include "desktop/commands/assistant_commands.h"
#include "desktop/commands/capture_commands.h"
#include "desktop/commands/command_index.h"
#include "desktop/commands/editing_commands.h"
#include "desktop/commands/profile_commands.h"
#include "desktop/commands/publishing_commands.h"
#include "desktop/commands/settings_commands.h"
#include "desktop/commands/update_commands.h"
#include "desktop/commands/vod_commands.h"
#include "desktop/core/tasks.h"

namespace kv {

namespace {

// Main runs the body inside dispatch_command, on the caller's thread; Task hands it to spawn_task.
enum class Runs { Main, Task };

// The name must view text that lives as long as the process, as the literals below do, because the
// index keeps views of it.
struct Command {
  std::string_view name;
  CommandResult (*body)(CommandCall&);
  Runs runs;
};

// Names must be unique, since the index would never reach the second of two equal rows. A body's
// name may differ from the command's: vod_clips runs cmd_vod_search.
constexpr Command kCommands[] = {
    {"start_stream", &cmd_start_stream, Runs::Task},
    {"pause_stream", &cmd_pause_stream, Runs::Task},
    {"resume_stream", &cmd_resume_stream, Runs::Task},
    {"stop_stream", &cmd_stop_stream, Runs::Task},
    {"list_streams", &cmd_list_streams, Runs::Task},
    {"stream_play_url", &cmd_stream_play_url, Runs::Task},
    {"channel_is_live", &cmd_channel_is_live, Runs::Task},
    {"stream_preview", &cmd_stream_preview, Runs::Task},
    {"create_clip", &cmd_create_clip, Runs::Task},
    {"set_series", &cmd_set_series, Runs::Main},
    {"set_auto_clips", &cmd_set_auto_clips, Runs::Main},
    {"vod_clips", &cmd_vod_search, Runs::Task},
    {"vod_cancel", &cmd_vod_search_cancel, Runs::Main},
    {"trim_clip", &cmd_trim_clip, Runs::Task},
    {"reveal_clip", &cmd_reveal_clip, Runs::Task},
    {"export_clip", &cmd_export_clip, Runs::Task},
    {"delete_clip", &cmd_delete_clip, Runs::Task},
    {"make_montage", &cmd_make_montage, Runs::Task},
    {"apply_brand", &cmd_apply_brand, Runs::Task},
    {"add_music", &cmd_add_music, Runs::Task},
    {"suggest_copy", &cmd_suggest_copy, Runs::Task},
    {"make_vertical", &cmd_make_vertical, Runs::Task},
    {"music_pick", &cmd_music_pick, Runs::Task},
    {"music_get", &cmd_music_get, Runs::Main},
    {"music_set", &cmd_music_set, Runs::Main},
    {"music_clear", &cmd_music_clear, Runs::Main},
    {"brand_get", &cmd_brand_get, Runs::Main},
    {"brand_set", &cmd_brand_set, Runs::Main},
    {"brand_set_logo", &cmd_brand_set_logo, Runs::Main},
    {"brand_clear_logo", &cmd_brand_clear_logo, Runs::Main},
    {"download_captions_model", &cmd_download_captions_model, Runs::Task},
    {"captions_model_ready", &cmd_captions_model_ready, Runs::Main},
    {"settings_get", &cmd_settings_get, Runs::Main},
    {"settings_set_buffer", &cmd_settings_set_buffer, Runs::Main},
    {"settings_set_preview", &cmd_settings_set_preview, Runs::Main},
    {"settings_set_shortcut", &cmd_settings_set_shortcut, Runs::Main},
    {"settings_set_autostart", &cmd_settings_set_autostart, Runs::Main},
    {"settings_pick_clips_dir", &cmd_settings_pick_clips_dir, Runs::Task},
    {"get_clips_dir", &cmd_get_clips_dir, Runs::Main},
    {"profiles_get", &cmd_profiles_get, Runs::Main},
    {"profile_switch", &cmd_profile_switch, Runs::Main},
    {"profile_add", &cmd_profile_add, Runs::Main},
    {"profile_rename", &cmd_profile_rename, Runs::Main},
    {"profile_remove", &cmd_profile_remove, Runs::Main},
    {"app_version", &cmd_app_version, Runs::Main},
    {"update_check", &cmd_update_check, Runs::Task},
    {"update_install", &cmd_update_install, Runs::Task},
    {"youtube_connect", &cmd_youtube_connect, Runs::Task},
    {"youtube_publish", &cmd_youtube_publish, Runs::Task},
    {"youtube_stats", &cmd_youtube_stats, Runs::Task},
    {"youtube_set_title", &cmd_youtube_set_title, Runs::Task},
    {"youtube_channel", &cmd_youtube_channel, Runs::Main},
    {"youtube_disconnect", &cmd_youtube_disconnect, Runs::Main},
    {"open_video", &cmd_open_video, Runs::Main},
    {"tiktok_connect", &cmd_tiktok_connect, Runs::Task},
    {"tiktok_creator_info", &cmd_tiktok_creator_info, Runs::Task},
    {"tiktok_post", &cmd_tiktok_post, Runs::Task},
    {"tiktok_status", &cmd_tiktok_status, Runs::Task},
    {"tiktok_account", &cmd_tiktok_account, Runs::Main},
    {"tiktok_disconnect", &cmd_tiktok_disconnect, Runs::Main},
    {"cancel_sign_in", &cmd_cancel_sign_in, Runs::Main},
    {"mcp_status", &cmd_mcp_status, Runs::Main},
    {"mcp_set_enabled", &cmd_mcp_set_enabled, Runs::Main},
    {"mcp_claude", &cmd_mcp_claude, Runs::Main},
    {"mcp_chatgpt", &cmd_mcp_chatgpt, Runs::Main},
};

// Static, so the span that command_names returns stays valid. Names keep the row order:
// start_stream is 0, pause_stream is 1.
const std::vector<std::string_view>& table_names() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> all;
    for (const Command& c : kCommands) all.push_back(c.name);
    return all;
  }();
  return names;
}

// The index answers a position in table_names, which is also the row number: pause_stream gives 1,
// so &kCommands[1]. The row is static, so a task may keep the pointer.
const Command* find_command(std::string_view name) {
  static const CommandIndex index(table_names());
  const auto at = index.find(name);
  return at ? &kCommands[*at] : nullptr;
}

void run(const Command& command, AppState& state, AppHandle& app, CommandArgs args, Reply& reply) {
  CommandResult result;
  try {
    CommandCall call{state, app, command.name, ArgReader(command.name, std::move(args))};
    result = command.body(call);
  } catch (...) {
    // An exception becomes an error text here and is then answered like an error the body
    // returned.
    result = std::unexpected(join_error_text(std::current_exception()));
  }
  // The reply is settled outside the try, so a throw from its sink is not taken for a failed body
  // and answered again.
  if (result)
    reply.resolve(std::move(*result));
  else
    reply.reject(result.error());
}

}  // namespace

std::span<const std::string_view> command_names() { return table_names(); }

// Test for a value before reading the bool: a Main command gives false, an unknown name gives an
// empty optional.
std::optional<bool> command_is_async(std::string_view name) {
  const Command* c = find_command(name);
  if (!c) return std::nullopt;
  return c->runs == Runs::Task;
}

bool dispatch_command(AppState& state, AppHandle& app, std::string_view name, CommandArgs args, Reply reply) {
  const Command* command = find_command(name);
  if (!command) {
    reply.reject(fmt::format("Command {} not found", name));
    return false;
  }
  if (command->runs == Runs::Main) {
    run(*command, state, app, std::move(args), reply);
  } else {
    // The caller's name view is not captured, since its text may be gone when the task runs; run
    // uses the name in the static row. The lambda is mutable so that it can move args out and
    // settle the reply, and the move-only Reply makes the lambda move-only too.
    spawn_task([command, &state, &app, args = std::move(args), reply = std::move(reply)]() mutable {
      run(*command, state, app, std::move(args), reply);
    });
  }
  // True says that the name was known, not that the body succeeded; a task may not even have
  // started yet.
  return true;
}

}  // namespace kv
