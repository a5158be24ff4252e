/*
 * Declares the command bodies of all areas in one place, grouped by area, with the one signature
 * that the dispatch table's function pointer requires. The area headers, such as
 * editing_commands.h, declare the same functions; C++ allows a repeated declaration, so a source
 * may include both. A signature has to be changed in each header and in the definition together: a
 * different return type does not compile, and a different parameter list declares another
 * overload.
 */
#pragma once
// The bodies of the 65 commands, one function each, defined in the area files
// desktop/commands/{app,capture,settings,profile,update,editing,publishing,assistant}_commands.cpp.
// Each reads its arguments from call.args in the order of the command table,
// answers at the first failed read, then runs its body.
#include "desktop/commands/call.h"

namespace kv {

// capture_commands.cpp
CommandResult cmd_start_stream(CommandCall& call);
CommandResult cmd_pause_stream(CommandCall& call);
CommandResult cmd_resume_stream(CommandCall& call);
CommandResult cmd_stop_stream(CommandCall& call);
CommandResult cmd_list_streams(CommandCall& call);
CommandResult cmd_stream_play_url(CommandCall& call);
CommandResult cmd_channel_is_live(CommandCall& call);
CommandResult cmd_stream_preview(CommandCall& call);
CommandResult cmd_create_clip(CommandCall& call);
// This and set_auto_clips run directly on the dispatching thread; the other recording commands run
// as tasks.
CommandResult cmd_set_series(CommandCall& call);
CommandResult cmd_set_auto_clips(CommandCall& call);
// Defined in editing_commands.cpp, where it reads path, start and end in that order.
CommandResult cmd_trim_clip(CommandCall& call);

// vod_commands.cpp: the past-broadcast search (vod_clips, vod_cancel)
CommandResult cmd_vod_search(CommandCall& call);
// Runs directly while the search is a task, so the page can call it with a search still going.
CommandResult cmd_vod_search_cancel(CommandCall& call);

// editing_commands.cpp
CommandResult cmd_reveal_clip(CommandCall& call);
// Answers the exported path as text, or null when export_clip succeeds without a path.
CommandResult cmd_export_clip(CommandCall& call);
CommandResult cmd_delete_clip(CommandCall& call);
// Reads paths, then seconds, and answers in the same form as a trim.
CommandResult cmd_make_montage(CommandCall& call);
CommandResult cmd_apply_brand(CommandCall& call);
CommandResult cmd_add_music(CommandCall& call);
CommandResult cmd_suggest_copy(CommandCall& call);
// Reads eight arguments, of which path, layout and captions come first and use the required
// readers.
CommandResult cmd_make_vertical(CommandCall& call);
CommandResult cmd_music_pick(CommandCall& call);
// Ignores its call, as do music_clear, brand_get, brand_clear_logo and captions_model_ready.
CommandResult cmd_music_get(CommandCall& call);
CommandResult cmd_music_set(CommandCall& call);
CommandResult cmd_music_clear(CommandCall& call);
CommandResult cmd_brand_get(CommandCall& call);
// Takes one JSON object named brand rather than separate arguments.
CommandResult cmd_brand_set(CommandCall& call);
CommandResult cmd_brand_set_logo(CommandCall& call);
CommandResult cmd_brand_clear_logo(CommandCall& call);
CommandResult cmd_download_captions_model(CommandCall& call);
CommandResult cmd_captions_model_ready(CommandCall& call);

// settings_commands.cpp
CommandResult cmd_settings_get(CommandCall& call);
CommandResult cmd_settings_set_buffer(CommandCall& call);
CommandResult cmd_settings_set_preview(CommandCall& call);
CommandResult cmd_settings_set_shortcut(CommandCall& call);
CommandResult cmd_settings_set_autostart(CommandCall& call);
// The one settings command that runs as a task, because it waits for a folder dialog.
CommandResult cmd_settings_pick_clips_dir(CommandCall& call);
CommandResult cmd_get_clips_dir(CommandCall& call);

// profile_commands.cpp
CommandResult cmd_profiles_get(CommandCall& call);
// Like the other profile changes, this answers the complete profiles view.
CommandResult cmd_profile_switch(CommandCall& call);
CommandResult cmd_profile_add(CommandCall& call);
CommandResult cmd_profile_rename(CommandCall& call);
CommandResult cmd_profile_remove(CommandCall& call);

// app_commands.cpp
CommandResult cmd_app_version(CommandCall& call);
CommandResult cmd_open_video(CommandCall& call);

// update_commands.cpp
CommandResult cmd_update_check(CommandCall& call);
// Both update commands run as tasks.
CommandResult cmd_update_install(CommandCall& call);

// publishing_commands.cpp
CommandResult cmd_youtube_connect(CommandCall& call);
// Takes one JSON value named req, as tiktok_post does.
CommandResult cmd_youtube_publish(CommandCall& call);
CommandResult cmd_youtube_stats(CommandCall& call);
CommandResult cmd_youtube_set_title(CommandCall& call);
CommandResult cmd_youtube_channel(CommandCall& call);
CommandResult cmd_youtube_disconnect(CommandCall& call);
CommandResult cmd_tiktok_connect(CommandCall& call);
CommandResult cmd_tiktok_creator_info(CommandCall& call);
CommandResult cmd_tiktok_post(CommandCall& call);
CommandResult cmd_tiktok_status(CommandCall& call);
CommandResult cmd_tiktok_account(CommandCall& call);
CommandResult cmd_tiktok_disconnect(CommandCall& call);
// Takes no arguments and answers null; it runs directly, so it can be called while a connect task
// is waiting.
CommandResult cmd_cancel_sign_in(CommandCall& call);

// assistant_commands.cpp
CommandResult cmd_mcp_status(CommandCall& call);
// The assistant commands all run directly, so their bodies hold up the dispatching thread until
// they return.
CommandResult cmd_mcp_set_enabled(CommandCall& call);
CommandResult cmd_mcp_claude(CommandCall& call);
CommandResult cmd_mcp_chatgpt(CommandCall& call);

}  // namespace kv
