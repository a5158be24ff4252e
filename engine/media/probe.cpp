/*
 * Runs ffprobe once per call and turns what it prints into a duration, a picture size, a sound
 * flag or a yes or no. The probes share one path: build the command, run it with the probe
 * options, hand back run's own error unchanged, pass the output through lossy_utf8 and parse it.
 * Output that does not parse becomes a fixed error text, and the exit status is not consulted. No
 * state is kept between calls.
 */
#include "engine/media/probe.h"

#include <array>
#include <charconv>
#include <optional>
#include <system_error>

#include "engine/base/process.h"
#include "engine/base/text.h"
#include "engine/base/utf8.h"
#include "engine/media/tool_lookup.h"

namespace fs = std::filesystem;

namespace kv {

namespace {

// The whole text as a number (a leading plus sign allowed).
template <typename T>
bool read_number(std::string_view text, T& value) {
  // from_chars takes no leading plus, so one is dropped here. Without the second test "+-5" would
  // then pass as -5 for a floating type.
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('+') || text.starts_with('-')) return false;
  }
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end test refuses leftovers: "12.5s" fails although 12.5 was read. Empty text and a number
  // out of T's range fail through ec.
  return ec == std::errc() && end == text.data() + text.size();
}

// The whole numbers of ffprobe's csv answer for one stream, `separator`
// between them. ffprobe prints a line per stream, and again for a stream
// that a program lists (MPEG-TS), so only the first line is read. MPEG-2
// video gets an empty field after the last one asked for ("720," or
// "1280x720x"): empty fields after the numbers are allowed, anything else in
// them is not.
template <std::size_t N>
std::optional<std::array<std::uint32_t, N>> read_stream_numbers(const std::string& output, char separator) {
  std::string_view line = trim_white_space(output);
  line = trim_white_space(line.substr(0, line.find('\n')));
  std::array<std::uint32_t, N> numbers{};
  // With 'x', "1280x720x" gives 1280 and leaves "720x", then gives 720 and leaves nothing. When
  // fields run out early, read_number gets empty text and fails, so a missing number is not
  // returned as 0.
  for (std::uint32_t& number : numbers) {
    const std::size_t end = line.find(separator);
    if (!read_number(line.substr(0, end), number)) return std::nullopt;
    line = end == std::string_view::npos ? std::string_view() : line.substr(end + 1);
  }
  // "1280x720x0" still holds "0" here and is refused.
  if (line.find_first_not_of(separator) != std::string_view::npos) return std::nullopt;
  return numbers;
}

}  // namespace

std::expected<double, std::string> probe_duration(const fs::path& media) {
  auto result = run(make_argv({tool_path("ffprobe").native(), "-v", "error", "-show_entries", "format=duration", "-of",
                               "csv=p=0", media.native()}),
                    run_options(ChildKind::probe));
  if (!result) return std::unexpected(result.error());
  const std::string text = lossy_utf8(result->out);
  // The text needs a name of its own, as trim_white_space returns a view into it.
  double secs = 0;
  if (!read_number(trim_white_space(text), secs)) return std::unexpected("could not read the video length");
  return secs;
}

std::expected<std::pair<std::uint32_t, std::uint32_t>, std::string> probe_size(const fs::path& video) {
  auto result = run(make_argv({tool_path("ffprobe").native(), "-v", "error", "-select_streams", "v:0", "-show_entries",
                               "stream=width,height", "-of", "csv=p=0:s=x", video.native()}),
                    run_options(ChildKind::probe));
  if (!result) return std::unexpected(result.error());
  const auto size = read_stream_numbers<2>(lossy_utf8(result->out), 'x');
  if (!size) return std::unexpected("could not read the video size");
  return std::pair{(*size)[0], (*size)[1]};
}

std::expected<DurationAndSound, std::string> probe_duration_and_sound(const fs::path& media) {
  auto result = run(make_argv({tool_path("ffprobe").native(), "-v", "error", "-show_entries",
                               "format=duration:stream=codec_type", "-of", "default=nw=1", media.native()}),
                    run_options(ChildKind::probe));
  if (!result) return std::unexpected(result.error());
  const std::string text = lossy_utf8(result->out);
  DurationAndSound facts;
  bool measured = false;
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    // Every line carries its key, so the stream and format lines may come in either order.
    const std::string_view line = trim_white_space(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line == "codec_type=audio") facts.has_sound = true;
    // The 9 is the length of "duration=". A value such as "N/A" leaves measured false and the call
    // fails, even when sound was found.
    if (line.starts_with("duration=")) measured = read_number(line.substr(9), facts.duration_secs);
  }
  if (!measured) return std::unexpected("could not read the video length");
  return facts;
}

std::expected<bool, std::string> probe_has_stream(const fs::path& media, std::string_view kind) {
  auto result = run(make_argv({tool_path("ffprobe").native(), "-v", "error", "-select_streams", kind, "-show_entries",
                               "stream=index", "-of", "csv=p=0", media.native()}),
                    run_options(ChildKind::probe));
  if (!result) return std::unexpected(result.error());
  // No output means false, not an error; only a failed run gives an error.
  return !trim_white_space(lossy_utf8(result->out)).empty();
}

std::expected<std::uint32_t, std::string> probe_height(const fs::path& video) {
  auto result = run(make_argv({tool_path("ffprobe").native(), "-v", "error", "-select_streams", "v:0", "-show_entries",
                               "stream=height", "-of", "csv=p=0", video.native()}),
                    run_options(ChildKind::probe));
  if (!result) return std::unexpected(result.error());
  // The comma matters for an answer like "720,": the number ends there and the empty field after
  // it is allowed.
  const auto height = read_stream_numbers<1>(lossy_utf8(result->out), ',');
  if (!height) return std::unexpected("could not read the video size");
  return (*height)[0];
}

}  // namespace kv
