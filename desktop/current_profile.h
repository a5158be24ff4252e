#pragma once
// The process-wide current profile id ("" = the user's own profile), behind a
// reader-writer lock. Set at setup from the saved activeProfile and by a
// profile switch. Any thread. Lock order: may be taken inside the settings
// lock, never the reverse.
#include <string>
#include <string_view>

namespace kv {

void set_current_profile(std::string_view id);
std::string current_profile_id();

}  // namespace kv
