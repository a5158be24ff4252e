#include "engine/media/probe.h"

#include <charconv>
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
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('+') || text.starts_with('-')) return false;
  }
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::expected<double, std::string> probe_duration(const fs::path& media) {
  auto result = run(make_argv({tool_path("ffprobe").native(), "-v", "error", "-show_entries", "format=duration", "-of",
                               "csv=p=0", media.native()}),
                    run_options(ChildKind::probe));
  if (!result) return std::unexpected(result.error());
  const std::string text = lossy_utf8(result->out);
  double secs = 0;
  if (!read_number(trim_white_space(text), secs)) return std::unexpected("could not read the video length");
  return secs;
}

std::expected<std::pair<std::uint32_t, std::uint32_t>, std::string> probe_size(const fs::path& video) {
  auto result = run(make_argv({tool_path("ffprobe").native(), "-v", "error", "-select_streams", "v:0", "-show_entries",
                               "stream=width,height", "-of", "csv=p=0:s=x", video.native()}),
                    run_options(ChildKind::probe));
  if (!result) return std::unexpected(result.error());
  const std::string text = lossy_utf8(result->out);
  std::string_view rest = trim_white_space(text);
  const std::size_t x = rest.find('x');
  if (x == std::string_view::npos) return std::unexpected("could not read the video size");
  const std::string_view width_text = rest.substr(0, x);
  rest.remove_prefix(x + 1);
  // Some streams (MPEG-2 video among them) add an empty field: "320x240x".
  const std::size_t more = rest.find('x');
  std::string_view height_text = rest.substr(0, more);
  if (more != std::string_view::npos && rest.substr(more).find_first_not_of('x') != std::string_view::npos)
    height_text = rest;  // a further field with something in it: not a size we know
  std::uint32_t width = 0, height = 0;
  if (!read_number(width_text, width) || !read_number(height_text, height))
    return std::unexpected("could not read the video size");
  return std::pair{width, height};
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
    const std::string_view line = trim_white_space(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line == "codec_type=audio") facts.has_sound = true;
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
  return !trim_white_space(lossy_utf8(result->out)).empty();
}

std::expected<std::uint32_t, std::string> probe_height(const fs::path& video) {
  auto result = run(make_argv({tool_path("ffprobe").native(), "-v", "error", "-select_streams", "v:0", "-show_entries",
                               "stream=height", "-of", "csv=p=0", video.native()}),
                    run_options(ChildKind::probe));
  if (!result) return std::unexpected(result.error());
  const std::string text = lossy_utf8(result->out);
  std::uint32_t height = 0;
  if (!read_number(trim_white_space(text), height)) return std::unexpected("could not read the video size");
  return height;
}

}  // namespace kv
