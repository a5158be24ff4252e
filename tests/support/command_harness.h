#pragma once
// Calling commands the way the shell does, and waiting for their answer.
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "desktop/app_state.h"

namespace kv::test {

struct CommandOutcome {
  bool known = false;     // dispatch_command returned true
  bool answered = false;  // an answer arrived before the time-out
  bool ok = false;        // resolved (true) or rejected (false)
  std::string body;       // the JSON text, or the error text
  int answers = 0;        // how many answers arrived (must be 1)
};

// Dispatches one call and waits for its answer. The wait only ends a test
// whose command never answers: renders on a machine shared by the whole
// parallel suite can take minutes, so it is long.
CommandOutcome invoke_command(AppState& state, AppHandle& app, std::string_view name, std::string args_json = "{}",
                              bool bytes_payload = false, std::chrono::milliseconds timeout = std::chrono::minutes(5));

// An AppState as start-up builds it, with the clips folder in the current
// HOME (use inside a TempHome) and default settings.
std::unique_ptr<AppState> make_test_state();

}  // namespace kv::test
