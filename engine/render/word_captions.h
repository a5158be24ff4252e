#pragma once
// Animated captions: the transcript's words grouped into short lines, one
// frame per word with that word emphasised, and the timing list that shows
// the frames one after another through ffmpeg's concat input. Pure
// functions; any thread.
#include <cstddef>
#include <string>
#include <vector>

#include "engine/render/srt.h"

namespace kv {

// The words of the transcript (cues of one word each), trimmed, empty ones
// dropped, grouped into lines: a word starts a new line after 3 words, when
// the line would grow past 18 characters, after a pause of more than 0.6 s,
// or after a word ending in ".", "!", "?" or "…".
std::vector<std::vector<CaptionCue>> group_word_lines(const std::vector<CaptionCue>& words);

// The time span of one word frame: from the word's start to the next word's
// start in its line (the last word: its own end), at least 0.05 s.
struct FrameSpan {
  double start = 0;
  double end = 0;
};
std::vector<FrameSpan> word_frame_spans(const std::vector<CaptionCue>& line);

// "w_0000.png", "w_0001.png"...
std::string word_frame_name(std::size_t index);

// The concat list: blank gaps before frames that start later than the list
// has reached, every frame at least 0.04 s, and a short blank tail.
std::string word_timing_list(const std::vector<FrameSpan>& frames);

}  // namespace kv
