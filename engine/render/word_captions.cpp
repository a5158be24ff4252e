/*
 * Turns single-word cues into the schedule of an animated caption. group_word_lines forms the
 * lines, word_frame_spans times the words of one line, and word_timing_list writes spans out as an
 * ffconcat script. A frame's file name comes from its position in the list given to
 * word_timing_list, so the pictures must be numbered in that same order.
 */
#include "engine/render/word_captions.h"

#include <algorithm>

#include <fmt/format.h>

#include "engine/base/text.h"
#include "engine/base/utf8.h"

namespace kv {

namespace {

bool closes_line(std::string_view word) {
  return word.ends_with('.') || word.ends_with('!') || word.ends_with('?') || word.ends_with("\u2026");
}

}  // namespace

std::vector<std::vector<CaptionCue>> group_word_lines(const std::vector<CaptionCue>& words) {
  std::vector<std::vector<CaptionCue>> lines;
  std::size_t line_chars = 0;  // the current line joined with single spaces
  for (const CaptionCue& cue : words) {
    CaptionCue word = cue;
    word.text = std::string(trim_white_space(cue.text));
    if (word.text.empty()) continue;
    const std::size_t chars = scalar_count(word.text);
    bool new_line = lines.empty();
    if (!new_line) {
      const auto& line = lines.back();
      // The 1 is the joining space: a line of 12 characters takes a word of 5 (18 in all), but a
      // word of 6 starts a new line.
      new_line = line.size() >= 3 || line_chars + 1 + chars > 18 || word.start - line.back().end > 0.6 ||
                 closes_line(line.back().text);
    }
    if (new_line) {
      lines.emplace_back();
      line_chars = chars;
    } else {
      line_chars += 1 + chars;
    }
    lines.back().push_back(std::move(word));
  }
  return lines;
}

std::vector<FrameSpan> word_frame_spans(const std::vector<CaptionCue>& line) {
  std::vector<FrameSpan> spans;
  for (std::size_t k = 0; k < line.size(); ++k) {
    const double start = line[k].start;
    const double until = k + 1 < line.size() ? line[k + 1].start : line[k].end;
    // Words that start together still get a frame: with both at 2.00, the first runs to 2.05.
    spans.push_back({start, std::max(until, start + 0.05)});
  }
  return spans;
}

std::string word_frame_name(std::size_t index) { return fmt::format("w_{:04}.png", index); }

std::string word_timing_list(const std::vector<FrameSpan>& frames) {
  std::string list = "ffconcat version 1.0\n";
  double cursor = 0.0;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const FrameSpan& f = frames[i];
    if (cursor + 0.01 < f.start) list += fmt::format("file 'w_blank.png'\nduration {:.3f}\n", f.start - cursor);
    // A frame that overlaps the previous one starts late and keeps its end: with the cursor at
    // 1.05, a span of 1.00 to 1.30 lasts 0.25.
    const double s = std::max(f.start, cursor);
    const double d = std::max(f.end - s, 0.04);
    list += fmt::format("file '{}'\nduration {:.3f}\n", word_frame_name(i), d);
    cursor = s + d;
  }
  list += "file 'w_blank.png'\nduration 0.100\nfile 'w_blank.png'\n";
  return list;
}

}  // namespace kv
