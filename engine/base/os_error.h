#pragma once
// The one way this program turns an error number into text. The text is the
// system's English one whatever locale GTK has set, so an error reads the same
// whichever module reports it; a full disk alone is told in Spanish (the
// person at the computer has to act on it, and every message that carries it
// then reads whole in Spanish). Any thread.
#include <string>
#include <system_error>

namespace kv {

// The text of a full disk (ENOSPC, EDQUOT), wherever it shows.
inline constexpr const char* kDiskFullText = "no queda espacio en el disco";

// "No such file or directory" for ENOENT; kDiskFullText for a full disk or
// quota; "os error {n}" for a number the system has no text for.
std::string os_error_text(int error_number);

// The same for a std::error_code of the generic or system category (what
// std::filesystem reports); other categories keep their own message.
std::string os_error_text(const std::error_code& error);

}  // namespace kv
