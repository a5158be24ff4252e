/*
 * Turns a shortcut text into an accelerator string in one pass from left to right: each part
 * before a '+' must be a known modifier and becomes a tag, and what is left after the last '+'
 * must be the key. Anything unexpected ends in nullopt, so no partial accelerator gets out.
 */
#include "shell/shortcut_keys.h"

#include <charconv>

namespace kv::shell {

std::optional<std::string> shortcut_accelerator(std::string_view shortcut) {
  std::string modifiers;
  while (true) {
    auto plus = shortcut.find('+');
    if (plus == std::string_view::npos) break;
    std::string_view modifier = shortcut.substr(0, plus);
    if (modifier != "Control" && modifier != "Alt" && modifier != "Shift" && modifier != "Super") return std::nullopt;
    std::string tag = "<" + std::string(modifier) + ">";
    // A repeated modifier is refused; tags keep the order in which they were written.
    if (modifiers.find(tag) != std::string::npos) return std::nullopt;
    modifiers += tag;
    shortcut.remove_prefix(plus + 1);
  }
  std::string key;
  if (shortcut.size() == 4 && shortcut.starts_with("Key") && shortcut[3] >= 'A' && shortcut[3] <= 'Z') {
    key = static_cast<char>(shortcut[3] - 'A' + 'a');
  } else if (shortcut.size() == 6 && shortcut.starts_with("Digit") && shortcut[5] >= '0' && shortcut[5] <= '9') {
    key = shortcut[5];
  } else if (shortcut.size() >= 2 && shortcut.size() <= 3 && shortcut[0] == 'F' && shortcut[1] != '0') {
    int number = 0;
    auto [end, ec] = std::from_chars(shortcut.data() + 1, shortcut.data() + shortcut.size(), number);
    if (ec != std::errc() || end != shortcut.data() + shortcut.size() || number < 1 || number > 24) return std::nullopt;
    key = std::string(shortcut);
  } else {
    return std::nullopt;
  }
  return modifiers + key;
}

}  // namespace kv::shell
