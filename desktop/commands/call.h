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
// block only as their kind allows (see desktop/tasks.h).
struct CommandCall {
  AppState& state;
  AppHandle& app;
  std::string_view name;  // the command's own name (static storage)
  ArgReader args;
};

// The reply: compact JSON text on success (desktop/json_forms.h writes it),
// else the error text shown to the user.
using CommandResult = std::expected<std::string, std::string>;

// The answer of commands whose body is not available in this build.
inline constexpr std::string_view kNotAvailableYet = "Esta función todavía no está disponible";

}  // namespace kv

namespace kv {

// For a body that is not available yet: reads nothing itself, but answers the
// first failed argument read among `reads` (given in table order), else
// kNotAvailableYet. Reads have no side effects, so reading them all first
// answers what reading them one by one would.
template <class... Reads>
CommandResult not_available_yet(const Reads&... reads) {
  std::string first;
  ((first.empty() && !reads ? (void)(first = reads.error()) : (void)0), ...);
  if (!first.empty()) return std::unexpected(first);
  return std::unexpected(std::string(kNotAvailableYet));
}

}  // namespace kv
