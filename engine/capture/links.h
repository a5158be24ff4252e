#pragma once
// Recognising the links a recording is started with: which are accepted at
// all, and which name a Twitch, Kick or YouTube channel whose chat the session
// follows. Pure functions of their text; any thread.
#include <optional>
#include <string>
#include <string_view>

namespace kv {

// "test:" exactly, or a link that begins with "https://" or "http://"
// (case-sensitive). The caller trims first.
bool is_recordable_link(std::string_view trimmed);

// The Twitch channel a link points to, lower-cased; nothing for any other link.
std::optional<std::string> twitch_channel_of(std::string_view link);
// The Kick channel a link points to, lower-cased; nothing for any other link.
std::optional<std::string> kick_channel_of(std::string_view link);
// An https link on YouTube's web or short-link host.
bool is_youtube_link(std::string_view link);

// A YouTube channel page becomes the address of its current live broadcast.
std::string youtube_live_url(std::string_view link);

// Every character an ASCII letter, an ASCII digit, "-" or "_" (true when empty).
bool channel_chars_ok(std::string_view text);

}  // namespace kv
