/*
 * Finds the media tools and runs them to measure, render and thumbnail videos, with helpers for
 * clip names and live links. Commands get their program from tool_path, which rests on a folder
 * chosen once per process, and go through run as argument lists with no shell quoting. Rendering
 * tries the encoders in list order and shares one atomic index between calls, so an encoder that
 * has worked is where later renders begin. Failures come back as text or as nothing, depending on
 * the function.
 */
#include "engine/media/tools.h"

#include "engine/media/text.h"
#include "engine/process.h"
#include "engine/utf8.h"

#include <fmt/format.h>

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <system_error>

namespace fs = std::filesystem;

namespace kv {

namespace {

// The last line of a tool's error output: lines end at a line feed (a carriage
// return before it dropped) and a final line feed begins no further line.
std::string last_line(std::string_view text) {
  // For "a\nb\r\n" the ending goes first and the search then finds the feed after "a", giving "b".
  // Without this step the result would be empty for output that ends in a line feed.
  if (text.ends_with('\n')) {
    text.remove_suffix(1);
    if (text.ends_with('\r')) text.remove_suffix(1);
  }
  const std::size_t feed = text.rfind('\n');
  if (feed != std::string_view::npos) text.remove_prefix(feed + 1);
  return lossy_utf8(text);
}

// The whole text as a number (a leading plus sign allowed).
template <typename T>
bool read_number(std::string_view text, T& value) {
  // The plus is removed because from_chars refuses it; the second test keeps "+-5" from being read
  // as -5.
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('+') || text.starts_with('-')) return false;
  }
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

std::vector<std::string> as_strings(std::initializer_list<std::string_view> parts) {
  // Each part is copied, so the argument list outlives the temporary paths it was built from.
  return {parts.begin(), parts.end()};
}

std::optional<fs::path> executable_path() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return exe;
}

// Whether the file system reports an entry of any kind at the path.
bool has_entry(const fs::path& path) {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link counts as an entry. A path that
  // cannot be examined counts as absent.
  return fs::exists(fs::symlink_status(path, ec));
}

// Index into encoder_list of the first encoder that succeeded, or -1 before any has. Shared by all
// threads, hence atomic.
std::atomic<int> remembered_encoder{-1};

}  // namespace

std::optional<fs::path> tools_dir_from(const std::optional<std::string>& env_value,
                                       const std::optional<fs::path>& executable) {
  // A set variable wins without a look at the disk; the executable's folder must hold "ffmpeg" to
  // count.
  if (env_value) return fs::path(*env_value);
  if (!executable || !executable->has_parent_path()) return std::nullopt;
  fs::path folder = executable->parent_path();
  if (!has_entry(folder / "ffmpeg")) return std::nullopt;
  return folder;
}

std::optional<fs::path> tools_dir() {
  // Chosen on the first call and kept, so the variable must be set before then.
  static const std::optional<fs::path> dir = [] {
    const char* value = std::getenv("KESTRAVO_TOOLS_DIR");
    return tools_dir_from(value ? std::optional<std::string>(value) : std::nullopt, executable_path());
  }();
  return dir;
}

fs::path tool_path_in(const std::optional<fs::path>& tools, std::string_view name) {
  if (tools) {
    if (name == "yt-dlp") {
      // yt-dlp has two special places, beside the tools and in a sibling "Resources" folder; both
      // come before a plain "yt-dlp" in the tools folder.
      for (const fs::path& candidate : {*tools / "ytdlp" / "yt-dlp_macos",
                                        *tools / ".." / "Resources" / "ytdlp" / "yt-dlp_macos"}) {
        if (has_entry(candidate)) return candidate;
      }
    }
    if (has_entry(*tools / name)) return *tools / name;
  }
  // A name without a slash leaves the search to whoever starts the program.
  return fs::path(name);
}

fs::path tool_path(std::string_view name) { return tool_path_in(tools_dir(), name); }

std::vector<std::string> ytdlp_base_command() {
  std::vector<std::string> argv = {tool_path("yt-dlp").string(), "--quiet", "--no-warnings", "--no-progress",
                                   "--no-playlist"};
  // Points yt-dlp at the same folder for ffmpeg that the other tools come from; without a folder
  // it does its own search.
  if (auto dir = tools_dir()) {
    argv.push_back("--ffmpeg-location");
    argv.push_back(dir->string());
  }
  return argv;
}

std::optional<std::string> ytdlp_read(std::string_view a, std::string_view b, std::string_view c,
                                      std::string_view link, std::chrono::milliseconds deadline) {
  RunOptions options;
  options.spawn.err = Stdio::Null;
  options.deadline = deadline;
  // The output is drained while the child runs, so a long answer cannot stall
  // it on a full pipe until the deadline.
  auto result = run(as_strings({tool_path("yt-dlp").native(), "--quiet", "--no-warnings", "--no-playlist", a, b, c,
                                "--", link}),
                    options);
  // A run that succeeds but prints nothing passes these tests and gives an empty string, not
  // nothing.
  if (!result || !result->status.success()) return std::nullopt;
  if (!is_valid_utf8(result->out)) return std::nullopt;
  return first_line(result->out);
}

std::string first_line(std::string_view text) {
  // "a\r\nb" gives "a". Text that begins with a line feed gives an empty string, since later lines
  // are not tried.
  const std::size_t feed = text.find('\n');
  if (feed != std::string_view::npos) {
    text = text.substr(0, feed);
    if (text.ends_with('\r')) text.remove_suffix(1);
  }
  return std::string(trim_white_space(text));
}

std::expected<double, std::string> probe_duration(const fs::path& media) {
  auto result = run(as_strings({tool_path("ffprobe").native(), "-v", "error", "-show_entries",
                                           "format=duration", "-of", "csv=p=0", media.native()}));
  if (!result) return std::unexpected(result.error());
  const std::string text = lossy_utf8(result->out);
  double secs = 0;
  if (!read_number(trim_white_space(text), secs)) return std::unexpected("could not read the video length");
  return secs;
}

std::expected<std::pair<std::uint32_t, std::uint32_t>, std::string> probe_size(const fs::path& video) {
  auto result = run(as_strings({tool_path("ffprobe").native(), "-v", "error", "-select_streams", "v:0",
                                           "-show_entries", "stream=width,height", "-of", "csv=p=0:s=x",
                                           video.native()}));
  if (!result) return std::unexpected(result.error());
  const std::string text = lossy_utf8(result->out);
  std::string_view rest = trim_white_space(text);
  // For "320x240x" the width is "320", the rest "240x" and the height "240". For "320x240x5" the
  // height text stays "240x5", which read_number refuses.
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

const std::vector<VideoEncoder>& encoder_list() {
  // The order is the order of trial, and remembered_encoder holds positions in this list.
  // h264_videotoolbox exists only on Apple systems; where it fails, libx264 takes over.
  static const std::vector<VideoEncoder> encoders = {
      {"h264_videotoolbox", {"-b:v", "10M", "-profile:v", "high"}},
      {"libx264", {"-preset", "veryfast", "-crf", "20"}},
  };
  return encoders;
}

std::optional<std::size_t> preferred_encoder() {
  const int index = remembered_encoder.load();
  if (index < 0) return std::nullopt;
  return static_cast<std::size_t>(index);
}

void remember_encoder(std::size_t index) {
  int empty = -1;
  // Sets the index only while it is still -1, so the first success stays, whichever thread had it.
  // A later success with another encoder changes nothing.
  remembered_encoder.compare_exchange_strong(empty, static_cast<int>(index));
}

std::expected<void, std::string> render_with_encoder(const fs::path& input, const fs::path& output,
                                                     std::string_view filter_graph,
                                                     const std::vector<fs::path>& further_inputs,
                                                     std::optional<TimeRange> range) {
  std::string last_error = "no encoder";
  const auto& encoders = encoder_list();
  // Starts at the remembered encoder and only moves forward. With index 1 remembered, the hardware
  // encoder is not tried again; with 0 remembered, a failure still falls through to 1.
  for (std::size_t index = preferred_encoder().value_or(0); index < encoders.size(); ++index) {
    const VideoEncoder& encoder = encoders[index];
    std::vector<std::string> argv =
        as_strings({tool_path("ffmpeg").native(), "-hide_banner", "-loglevel", "error", "-nostdin", "-y"});
    // Options before "-i" apply to the input that follows, so the range cuts the main input and
    // not the further ones. A start of 1.5 is written "1.500".
    if (range) {
      argv.insert(argv.end(), {"-ss", fmt::format("{:.3f}", range->start), "-to", fmt::format("{:.3f}", range->end)});
    }
    argv.insert(argv.end(), {"-i", input.native()});
    for (const auto& further : further_inputs) argv.insert(argv.end(), {"-i", further.native()});
    // The filter graph must label its picture "[out]". The question mark makes the sound optional,
    // so a silent main input still renders; sound of the further inputs is used only through the
    // graph.
    argv.insert(argv.end(), {"-filter_complex", std::string(filter_graph), "-map", "[out]", "-map", "0:a?", "-c:v",
                             std::string(encoder.name)});
    argv.insert(argv.end(), encoder.args.begin(), encoder.args.end());
    argv.insert(argv.end(), {"-c:a", "aac", "-b:a", "160k", "-movflags", "+faststart", output.native()});

    auto result = run(argv);
    // An error from run itself ends the render at once; only an ffmpeg that ran and reported
    // failure leads to the next encoder.
    if (!result) return std::unexpected(result.error());
    if (result->status.success()) {
      remember_encoder(index);
      return {};
    }
    last_error = fmt::format("{} failed: {}", encoder.name, last_line(result->err));
  }
  // Reached when no encoder worked: whatever stands under the output name is removed, and the last
  // encoder's message is returned. "-y" let each attempt overwrite the one before.
  std::error_code ec;
  fs::remove(output, ec);
  return std::unexpected(last_error);
}

fs::path derived_clip_path(const fs::path& clip, std::string_view suffix) {
  // Stands in when the path has no file name or its stem is not valid UTF-8.
  std::string stem = "clip";
  if (clip.has_filename()) {
    const std::string name = clip.stem().native();
    if (is_valid_utf8(name)) stem = name;
  }
  const fs::path folder = clip.has_parent_path() ? clip.parent_path() : fs::path(".");
  fs::path candidate = folder / fmt::format("{}_{}.mp4", stem, suffix);
  // For "a.mov" and "cut" the names tried are "a_cut.mp4", "a_cut2.mp4", "a_cut3.mp4" and so on,
  // in the clip's own folder.
  for (std::uint64_t n = 2; has_entry(candidate); ++n) candidate = folder / fmt::format("{}_{}{}.mp4", stem, suffix, n);
  return candidate;
}

std::string youtube_live_url(std::string_view link) {
  // Only a link with "youtube.com/" and neither "/live" nor "watch?" is changed. Trailing slashes
  // go first, so one ending in "/@name/" ends in "/@name/live" without a double slash.
  const bool channel_page = link.find("youtube.com/") != std::string_view::npos &&
                            link.find("/live") == std::string_view::npos &&
                            link.find("watch?") == std::string_view::npos;
  if (!channel_page) return std::string(link);
  while (link.ends_with('/')) link.remove_suffix(1);
  return std::string(link) + "/live";
}

std::expected<fs::path, std::string> make_thumbnail(const fs::path& video, const fs::path& output) {
  RunOptions options;
  // ffmpeg's messages go straight to this process's own streams, so the error below can name only
  // the exit status.
  options.spawn.out = Stdio::Inherit;
  options.spawn.err = Stdio::Inherit;
  // "-ss" after "-i" decodes from the start and drops frames before 0.5 s. The -2 keeps the
  // proportions with an even height: 1920x1080 becomes 480x270.
  auto result = run(as_strings({tool_path("ffmpeg").native(), "-hide_banner", "-loglevel", "error", "-nostdin", "-y",
                                "-i", video.native(), "-ss", "0.5", "-frames:v", "1", "-vf",
                                "scale=480:-2:out_range=full,format=yuvj420p", "-q:v", "4", output.native()}),
                    options);
  if (!result) return std::unexpected(result.error());
  if (!result->status.success()) return std::unexpected(fmt::format("ffmpeg exited with {}", result->status.describe()));
  return output;
}

}  // namespace kv
