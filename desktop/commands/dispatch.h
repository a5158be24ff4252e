#pragma once
// The one entry of every command call from the page. Called by the shell on
// the main thread.
#include <optional>
#include <span>
#include <string_view>

#include "desktop/commands/args.h"
#include "desktop/commands/reply.h"

namespace kv {

class AppHandle;
struct AppState;

// True when `name` is one of the commands (exact bytes): the call is then
// answered through `reply`, now (synchronous commands run here) or later (an
// asynchronous command moves into a task that reads its arguments there).
// False for any other name: no argument is read and no body runs; the call
// is rejected with "Command {name} not found" (the name as sent), so the
// caller has nothing left to answer.
// state and app must outlive every task started here (they live for the
// whole process).
bool dispatch_command(AppState& state, AppHandle& app, std::string_view name, CommandArgs args, Reply reply);

// Every command name, in table order.
std::span<const std::string_view> command_names();

// Whether the command runs as a task (asynchronous); nothing for unknown names.
std::optional<bool> command_is_async(std::string_view name);

}  // namespace kv
