#pragma once
// What a command body receives, and what it gives back.
#include <expected>
#include <string>
#include <string_view>

#include "desktop/commands/args.h"

namespace kv {

class AppHandle;
struct AppState;

// One call of a command. A synchronous body runs on the main thread; an
// asynchronous one on the task pool (it reads its arguments there). Both may
// block only as their kind allows (see desktop/core/tasks.h).
struct CommandCall {
  AppState& state;
  AppHandle& app;
  std::string_view name;  // the command's own name (static storage)
  ArgReader args;
};

// The reply: compact JSON text on success (desktop/json_forms.h writes it),
// else the error text shown to the user.
using CommandResult = std::expected<std::string, std::string>;

}  // namespace kv
