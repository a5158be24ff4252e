#pragma once
// What a chat message means to a capture session, whatever the chat source:
// a clip vote (its first word is a clip command) and/or laughter or hype (it
// raises the moment detector's chat term). Pure functions, any thread.
#include <string_view>

namespace kv {

// The first word, after trimming Unicode white space and lower-casing, is
// one of !clip, !clipit, !clipea, !clipalo, !clipéalo.
bool is_clip_command(std::string_view text);

// The lower-cased text contains a laughter pattern (jaja, jsjs, haha, xddd,
// !!!) or one of its words (runs of letters, digits and "+") is a hype word.
bool is_hype_message(std::string_view text);

}  // namespace kv
