/*
 * Puts a child's exit code or ending signal into words.
 */
#include "engine/process.h"

#include <fmt/format.h>

namespace kv {

std::string ExitStatus::describe() const {
  return exited ? fmt::format("exit status: {}", code) : fmt::format("signal: {}", signal);
}

}  // namespace kv
