#pragma once
// Shortcut texts as the settings spell them ("Control+Alt+KeyC", "F8") and
// the accelerator form the hot-key library takes ("<Control><Alt>c", "F8").
#include <optional>
#include <string>
#include <string_view>

namespace kv::shell {

// Modifiers Control, Alt, Shift and Super, then one key: KeyA..KeyZ,
// Digit0..Digit9 or F1..F24. Case counts. Nothing for any other text.
std::optional<std::string> shortcut_accelerator(std::string_view shortcut);

}  // namespace kv::shell
