#pragma once
// The one way this program turns an error number into text. The text is the
// system's English one whatever locale GTK has set, so an error reads the same
// whichever module reports it. Any thread.
#include <string>
#include <system_error>

namespace kv {

// "No such file or directory" for ENOENT; "os error {n}" for a number the
// system has no text for.
std::string os_error_text(int error_number);

// The same for a std::error_code of the generic or system category (what
// std::filesystem reports); other categories keep their own message.
std::string os_error_text(const std::error_code& error);

}  // namespace kv
