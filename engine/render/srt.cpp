/*
 * Parses SRT text from the outside in. parse_srt cuts it into blocks at blank lines,
 * caption_cue_from_block takes a block apart into number, times and text, and parse_srt_time reads
 * each time through plain_decimal. A block that does not fit gives no cue and the rest are still
 * read. The pieces are views into the caller's text until a cue copies its own.
 */
#include "engine/render/srt.h"

#include <charconv>

#include "engine/base/text.h"

namespace kv {

namespace {

// Digits with an optional fraction ("5", "05", "1.5", "1.", ".5"), nothing else.
std::optional<double> plain_decimal(std::string_view text) {
  // The characters are checked before from_chars sees them, because it would also accept a minus
  // sign, "inf" and "nan". A number too large for a double is refused by its error code.
  std::size_t digits = 0, dots = 0;
  for (char c : text) {
    if (c >= '0' && c <= '9')
      ++digits;
    else if (c == '.')
      ++dots;
    else
      return std::nullopt;
  }
  if (digits == 0 || dots > 1) return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A newline at the very end adds no empty line: "a\n" gives just "a".
std::vector<std::string_view> split_lines(std::string_view block) {
  std::vector<std::string_view> lines;
  while (!block.empty()) {
    const std::size_t at = block.find('\n');
    std::string_view line = block.substr(0, at);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (at == std::string_view::npos) break;
    block.remove_prefix(at + 1);
  }
  return lines;
}

}  // namespace

std::optional<double> parse_srt_time(std::string_view text) {
  text = trim_white_space(text);
  const std::size_t comma = text.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  std::string_view clock = text.substr(0, comma);
  const auto millis = plain_decimal(text.substr(comma + 1));
  if (!millis) return std::nullopt;
  double parts[3];
  for (int i = 0; i < 3; ++i) {
    const std::size_t colon = clock.find(':');
    if (colon == std::string_view::npos && i < 2) return std::nullopt;  // fewer than three pieces
    auto value = plain_decimal(clock.substr(0, colon));
    if (!value) return std::nullopt;
    parts[i] = *value;
    clock = colon == std::string_view::npos ? std::string_view() : clock.substr(colon + 1);
  }
  // "00:01:02,500" gives 0 + 60 + 2 + 0.5 = 62.5. The part after the comma is a count of
  // milliseconds, so "0:0:2,5" is 2.005 and not 2.5.
  return parts[0] * 3600 + parts[1] * 60 + parts[2] + *millis / 1000;
}

std::optional<CaptionCue> caption_cue_from_block(std::string_view block) {
  const auto lines = split_lines(block);
  std::size_t i = 0;
  while (i < lines.size() && trim_white_space(lines[i]).empty()) ++i;
  if (i == lines.size()) return std::nullopt;
  // Skipped without a look at its content, so the time line has to be the second line that counts.
  ++i;  // the cue number
  if (i == lines.size()) return std::nullopt;
  const std::string_view timing = lines[i++];
  const std::size_t arrow = timing.find("-->");
  if (arrow == std::string_view::npos) return std::nullopt;

  std::string joined;
  for (; i < lines.size(); ++i) {
    if (trim_white_space(lines[i]).empty()) continue;
    if (!joined.empty()) joined += ' ';
    joined += lines[i];
  }
  // Dashes go before the bracket test below, so "- [music]" is dropped just like "[music]".
  std::string_view text = trim_white_space(joined);
  while (text.starts_with('-')) text.remove_prefix(1);
  text = trim_white_space(text);
  if (text.empty()) return std::nullopt;
  if ((text.starts_with('(') && text.ends_with(')')) || (text.starts_with('[') && text.ends_with(']')))
    return std::nullopt;

  const auto start = parse_srt_time(timing.substr(0, arrow));
  const auto end = parse_srt_time(timing.substr(arrow + 3));
  if (!start || !end) return std::nullopt;
  return CaptionCue{*start, *end, std::string(text)};
}

std::vector<CaptionCue> parse_srt(std::string_view text) {
  // Without the carriage returns, a "\r\n\r\n" separator is found as "\n\n". Extra blank lines end
  // up at the front of the next block, which skips them.
  std::string clean;
  clean.reserve(text.size());
  for (char c : text)
    if (c != '\r') clean += c;
  std::vector<CaptionCue> cues;
  std::string_view rest = clean;
  for (;;) {
    const std::size_t at = rest.find("\n\n");
    if (auto cue = caption_cue_from_block(rest.substr(0, at))) cues.push_back(std::move(*cue));
    if (at == std::string_view::npos) break;
    rest.remove_prefix(at + 2);
  }
  return cues;
}

}  // namespace kv
