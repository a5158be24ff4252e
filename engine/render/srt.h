#pragma once
// Reading whisper-cli's SRT transcript into timed caption cues. Pure
// functions; any thread.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

// One timed piece of a transcript: seconds from the start of the clip and one
// line of text, trimmed, never empty.
struct CaptionCue {
  double start = 0;
  double end = 0;
  std::string text;
};

// "H:M:S,mmm" (white space around it trimmed, no leading zeros needed) as
// seconds. Each of the four numbers is plain decimal digits with an optional
// fraction: no sign, exponent, "inf" or "nan", so the time is always finite
// and never negative. Further ":" pieces after the third are ignored.
std::optional<double> parse_srt_time(std::string_view text);

// The cue of one block (the text between two blank lines): a number line, a
// time line "start --> end", then text lines joined by single spaces, with
// dialogue dashes removed from the front. Nothing for a malformed block, a bad
// time, an empty text or a text wholly in brackets or parentheses.
std::optional<CaptionCue> caption_cue_from_block(std::string_view block);

// Every usable cue of a whole SRT text, in file order (carriage returns
// removed first).
std::vector<CaptionCue> parse_srt(std::string_view text);

}  // namespace kv
