/*
 * Joins the tail ends of several clips into one cross-faded video with a single ffmpeg run. The
 * job probes the clips, turns their lengths into segments, and gives the same segment list to the
 * graph, the arguments and the fallback length, so clips and segments must keep one order. Labels
 * tie graph and arguments together: v and a are the prepared inputs, x and y the picture and sound
 * joined so far, and the last x and y are what the arguments map. Bad input is refused before the
 * folder is made or an encoder starts.
 */
#include "engine/edit/montage.h"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "engine/base/os_error.h"
#include "engine/edit/derived_render.h"
#include "engine/media/encode.h"
#include "engine/media/probe.h"
#include "engine/media/stills.h"
#include "engine/media/tool_lookup.h"

namespace fs = std::filesystem;

namespace kv {

namespace {

std::uint64_t epoch_millis_now() {
  // A clock set before 1970 gives 0; its negative count cast to unsigned would become a huge
  // number.
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since < std::chrono::system_clock::duration::zero()) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

}  // namespace

// The 1.1 s floor leaves a middle piece 0.1 s of its own between two half-second fades. With 3 s
// wanted, an 8 s clip gives start 5 and length 3; a 0.8 s clip gives taken 1.1, then start 0 and
// length 0.8, as both results are clamped to the clip.
MontageSegment montage_segment(double clip_secs, double wanted_secs) {
  const double taken = std::max(std::min(wanted_secs, clip_secs), 1.1);
  return {std::max(clip_secs - taken, 0.0), std::min(taken, clip_secs)};
}

std::string montage_filter_graph(const std::vector<MontageSegment>& segments, bool sound) {
  std::string graph;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    // xfade needs both its pictures to agree in size, pixel format, frame rate and time base, so
    // each input is brought to the same ones first.
    graph += fmt::format(
        "[{0}:v]scale=1920:1080:force_original_aspect_ratio=decrease,pad=1920:1080:(ow-iw)/2:(oh-ih)/2,fps=30,"
        "format=yuv420p,setsar=1,settb=AVTB[v{0}];",
        i);
    if (sound) graph += fmt::format("[{0}:a]aresample=48000,aformat=channel_layouts=stereo[a{0}];", i);
  }
  double offset = 0;
  for (std::size_t i = 1; i < segments.size(); ++i) {
    // xfade's offset counts from the start of the picture joined so far, which each earlier fade
    // has shortened. Pieces of 3, 4 and 3 s give offsets 2.5 and 6.0, and 9.0 s in all.
    offset += segments[i - 1].length - kMontageFade;
    // The first fade joins two inputs; later ones take the fade before them, so x2 is made from x1
    // and v2.
    const std::string picture = i == 1 ? "v0" : fmt::format("x{}", i - 1);
    graph += fmt::format("[{}][v{}]xfade=transition=fade:duration={}:offset={:.3f}[x{}];", picture, i, kMontageFade,
                         offset, i);
    if (sound) {
      const std::string audio = i == 1 ? "a0" : fmt::format("y{}", i - 1);
      graph += fmt::format("[{}][a{}]acrossfade=d={}[y{}];", audio, i, kMontageFade, i);
    }
  }
  // No segments give an empty graph, on which pop_back would be undefined.
  if (!graph.empty()) graph.pop_back();  // the last ";"
  return graph;
}

double montage_fallback_length(const std::vector<MontageSegment>& segments) {
  double total = 0;
  for (const auto& segment : segments) total += segment.length;
  // The size is unsigned, so taking 1 from that of an empty list would wrap.
  if (!segments.empty()) total -= kMontageFade * static_cast<double>(segments.size() - 1);
  return total;
}

std::vector<std::string> montage_arguments(const std::vector<fs::path>& clips,
                                           const std::vector<MontageSegment>& segments, const std::string& graph,
                                           bool sound, std::string_view encoder,
                                           const std::vector<std::string_view>& encoder_args, const fs::path& output) {
  std::vector<std::string> args = {"-hide_banner", "-loglevel", "error", "-nostdin", "-y"};
  for (std::size_t i = 0; i < clips.size(); ++i) {
    // Standing before their -i, -ss and -t seek and cut that input alone, and its timestamps start
    // near 0, as the graph's offsets expect. Needs a segment for each clip.
    args.insert(args.end(), {"-ss", fmt::format("{:.3f}", segments[i].start), "-t",
                             fmt::format("{:.3f}", segments[i].length), "-i", clips[i].native()});
  }
  // Needs at least two clips: the first fade's label is x1, so a single clip has no label to map.
  const std::size_t last = clips.size() - 1;
  args.insert(args.end(), {"-filter_complex", graph, "-map", fmt::format("[x{}]", last)});
  if (sound) args.insert(args.end(), {"-map", fmt::format("[y{}]", last), "-c:a", "aac", "-b:a", "160k"});
  args.insert(args.end(), {"-c:v", std::string(encoder)});
  args.insert(args.end(), encoder_args.begin(), encoder_args.end());
  args.insert(args.end(), {"-pix_fmt", "yuv420p", "-movflags", "+faststart", output.native()});
  return args;
}

std::expected<MontageResult, std::string> make_montage_job(const std::vector<fs::path>& clips, const fs::path& folder,
                                                           double seconds, const MontageOptions& options) {
  if (clips.size() < 2 || clips.size() > kMontageMaxClips)
    return std::unexpected(fmt::format("un resumen lleva de 2 a {} clips", kMontageMaxClips));
  const auto started = std::chrono::steady_clock::now();

  // One probe per clip for its length and its sound: the montage has sound
  // only when every clip has.
  std::vector<MontageSegment> segments;
  bool sound = true;
  for (const auto& clip : clips) {
    auto facts = probe_duration_and_sound(clip);
    if (!facts) return std::unexpected(facts.error());
    segments.push_back(montage_segment(facts->duration_secs, seconds));
    sound = sound && facts->has_sound;
  }
  // A piece shorter than the fade makes ffmpeg's cross-fade wait for ever.
  for (std::size_t i = 0; i < clips.size(); ++i) {
    if (segments[i].length < kMontageFade)
      return std::unexpected(fmt::format("clip too short for the fade: {}", clips[i].filename().string()));
  }
  const std::string graph = montage_filter_graph(segments, sound);

  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(os_error_text(ec));
  const std::uint64_t millis = epoch_millis_now();
  // Number 1 gives the plain millisecond: with millis 5000 it is resumen_5000.mp4, and number 2 is
  // resumen_5001.mp4.
  const NameSeries names = [millis](std::uint64_t n) { return fmt::format("resumen_{}.mp4", millis + n - 1); };
  auto claimed = render_and_claim(folder, names, [&](const fs::path& output) -> std::expected<void, std::string> {
    RunOptions run_options;
    // The watch must look at the very file ffmpeg writes, so it is made from this render's output
    // path.
    run_options.stall = output_file_watch(output);
    run_options.stall->limit = options.stall_limit;
    auto encoded = encode_with_fallback(
        [&](const VideoEncoder& encoder) {
          // Built anew for the encoder passed in; the inputs, graph and output stay the same.
          std::vector<std::string> argv = {tool_path("ffmpeg").native()};
          auto rest = montage_arguments(clips, segments, graph, sound, encoder.name, encoder.args, output);
          argv.insert(argv.end(), rest.begin(), rest.end());
          return argv;
        },
        run_options);
    if (encoded) return {};
    return std::unexpected(encoded.error().text);
  });
  if (!claimed) return std::unexpected(claimed.error());

  MontageResult result;
  result.path = *claimed;
  // From here on the montage exists, so a failed probe or still no longer fails the job: the
  // length is computed instead and the thumbnail stays empty.
  result.duration_secs = probe_duration(*claimed).value_or(montage_fallback_length(segments));
  fs::path still = *claimed;
  still.replace_extension("jpg");
  if (auto made = make_thumbnail(*claimed, still)) result.thumbnail = *made;
  result.took = std::chrono::steady_clock::now() - started;
  return result;
}

}  // namespace kv
