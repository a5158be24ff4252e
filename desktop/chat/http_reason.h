#pragma once
// Standard HTTP reason phrases, for error texts that name a status the way
// "404 Not Found" does. Any thread.
#include <string>
#include <string_view>

namespace kv {

// "Not Found" for 404; empty for a status without a standard phrase.
std::string_view http_reason_phrase(long status);

// "404 Not Found"; "599 <unknown status code>" for a status without a phrase.
std::string http_status_text(long status);

}  // namespace kv
