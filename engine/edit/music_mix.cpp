/*
 * Lays a looped song under a clip's sound and leaves the picture stream unencoded. mix_music
 * builds the graph once, then renders inside the callback that render_and_claim calls with an
 * output path. The graph's [a] label is the sound that the arguments map, and the clip must be
 * input 0 and the song input 1 in both.
 */
#include "engine/edit/music_mix.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "engine/base/process.h"
#include "engine/base/text.h"
#include "engine/base/utf8.h"
#include "engine/edit/derived_render.h"
#include "engine/media/tool_lookup.h"

namespace fs = std::filesystem;

namespace kv {

double music_start_offset(double position, double song_secs) {
  // Written as a negation so that a song length that is not a number also gives 0.
  if (!(song_secs > 1.0)) return 0.0;
  const double from = std::isnan(position) ? 0.0 : std::max(position, 0.0);
  // Position 250 in a 180 s song starts at 70. fmod of an infinite position is not a number, which
  // the next line turns into 0.
  const double start = std::fmod(from, song_secs);
  return std::isfinite(start) ? start : 0.0;  // an infinite position
}

std::string music_filter_graph(double start, double volume, double clip_secs, bool clip_has_sound) {
  // asetpts restarts the trimmed song's clock at 0; without it the fade time, counted from the
  // clip's start, would fall at the wrong place. A 12 s clip fades from 11.000, one under 1 s from
  // 0.
  std::string graph =
      fmt::format("[1:a]atrim=start={:.3f},asetpts=PTS-STARTPTS,volume={:.3f},afade=t=out:st={:.3f}:d=1", start, volume,
                  std::max(clip_secs - 1.0, 0.0));
  if (clip_has_sound)
    graph += "[m];[0:a][m]amix=inputs=2:duration=first:dropout_transition=0:normalize=0,alimiter=limit=0.95[a]";
  else
    graph += "[a]";
  return graph;
}

std::vector<std::string> music_mix_arguments(const fs::path& clip, const fs::path& song, const std::string& graph,
                                             double clip_secs, const fs::path& output) {
  // -stream_loop applies to the next -i, the song. As that input is endless, -t is what ends the
  // output when the clip has no sound of its own. -f names the format, so it does not hang on the
  // output's extension.
  return {"-y",
          "-hide_banner",
          "-loglevel",
          "error",
          "-nostdin",
          "-i",
          clip.native(),
          "-stream_loop",
          "-1",
          "-i",
          song.native(),
          "-filter_complex",
          graph,
          "-map",
          "0:v",
          "-map",
          "[a]",
          "-c:v",
          "copy",
          "-c:a",
          "aac",
          "-b:a",
          "160k",
          "-t",
          fmt::format("{:.3f}", clip_secs),
          "-movflags",
          "+faststart",
          "-f",
          "mp4",
          output.native()};
}

std::expected<fs::path, std::string> mix_music(const fs::path& clip, const fs::path& song, double start, double volume,
                                               double clip_secs, bool clip_has_sound) {
  const std::string graph = music_filter_graph(start, volume, clip_secs, clip_has_sound);
  return render_and_claim(clip.parent_path(), derived_clip_names(clip, "musica"),
                          [&](const fs::path& output) -> std::expected<void, std::string> {
                            std::vector<std::string> argv = {tool_path("ffmpeg").native()};
                            auto rest = music_mix_arguments(clip, song, graph, clip_secs, output);
                            argv.insert(argv.end(), rest.begin(), rest.end());
                            RunOptions options;
                            options.stall = output_file_watch(output);
                            auto result = run(argv, options);
                            // Two kinds of failure: here the run itself gave an error; below,
                            // ffmpeg ended with a bad status and its last error line tells why.
                            if (!result) return std::unexpected(run_error_text("ffmpeg", result.error()));
                            if (result->status.success()) return {};
                            const std::string line = lossy_utf8(last_line(result->err));
                            return std::unexpected(fmt::format("ffmpeg: {}", line.empty() ? "falló" : line));
                          });
}

}  // namespace kv
