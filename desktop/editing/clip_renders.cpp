#include "desktop/editing/clip_renders.h"

#include <mutex>

#include <fmt/format.h>

#include "desktop/clips/clip_folders.h"
#include "desktop/clips/clip_records.h"
#include "desktop/core/tasks.h"
#include "desktop/editing/brand_store.h"
#include "desktop/editing/music_store.h"
#include "engine/base/staged_copy.h"
#include "engine/edit/logo.h"
#include "engine/edit/music_mix.h"
#include "engine/edit/trim.h"
#include "engine/media/mp4_header.h"
#include "engine/media/stills.h"

namespace fs = std::filesystem;

namespace kv {

namespace {

// Guards the read, advance and write of the song's running position.
std::mutex music_position_mutex;

// Times a render that gives the new clip's path, then adds the still and the
// measured length (not timed).
template <class Render>
std::expected<ClipResult, std::string> timed_clip_job(Render render) {
  const auto started = std::chrono::steady_clock::now();
  std::expected<fs::path, std::string> output = render();
  if (!output) return std::unexpected(output.error());
  return make_clip_result(*output, std::chrono::steady_clock::now() - started);
}

// The record of a clip made from `source` with the picture copied as it is:
// the source's still is the new clip's still as well, so it is copied rather
// than made again (made only when the source has none), and the length comes
// from the new file's own header (ffprobe only where that cannot tell).
ClipResult copied_picture_result(const fs::path& made, const fs::path& source, std::chrono::nanoseconds took) {
  ClipResult result;
  result.path = made;
  fs::path still = made;
  still.replace_extension("jpg");
  fs::path source_still = source;
  source_still.replace_extension("jpg");
  if (still_written(source_still) && copy_file_staged(source_still, still))
    result.thumbnail = still;
  else if (auto written = make_thumbnail(made, still))
    result.thumbnail = *written;
  if (auto facts = duration_and_sound(made)) result.duration_secs = facts->duration_secs;
  result.took_ms = whole_millis(took);
  return result;
}

// The job's result as the command's: its own failure's text, or its error
// under the Spanish lead.
std::expected<ClipResult, std::string> finish(std::expected<std::expected<ClipResult, std::string>, std::string> job,
                                              std::string_view lead) {
  if (!job) return std::unexpected(job.error());
  if (!*job) return std::unexpected(fmt::format("{}{}", lead, job->error()));
  return std::move(**job);
}

}  // namespace

std::expected<ClipResult, std::string> trim_clip(AppState& state, std::string_view path, double start, double end) {
  auto clip = check_clip_path(state, path);
  if (!clip) return std::unexpected(clip.error());
  if (!(start >= 0.0 && end > start && end - start <= 600.0)) return std::unexpected("Rango de recorte no válido");
  auto job = run_blocking([clip = *clip, start, end] {
    return timed_clip_job([&] { return trim_clip_render(clip, start, end); });
  });
  return finish(std::move(job), "No pude recortar el clip: ");
}

std::expected<ClipResult, std::string> apply_brand(AppState& state, std::string_view path) {
  auto clip = check_clip_file(state, path);
  if (!clip) return std::unexpected(clip.error());
  const Brand brand = brand_load();
  if (!brand.logo) return std::unexpected("Primero sube tu logo en «Marca»");
  const int corner = logo_corner_index(brand.corner);
  auto job = run_blocking([clip = *clip, logo = fs::path(*brand.logo), corner, height = brand.logo_height] {
    return timed_clip_job([&] { return apply_logo(clip, logo, corner, height); });
  });
  return finish(std::move(job), "No pude poner la marca: ");
}

std::expected<ClipResult, std::string> add_music(AppState& state, std::string_view path) {
  auto clip = check_clip_file(state, path);
  if (!clip) return std::unexpected(clip.error());
  fs::path song;
  double start = 0;
  double volume = 0;
  DurationAndSound facts;
  {
    std::lock_guard lock(music_position_mutex);
    Music music = music_load();
    if (!music.song) return std::unexpected("Primero elige una canción en «🎵 Música»");
    // The clip's length and sound from its header (one ffprobe run where the
    // header cannot tell): the mix needs both, and a tool run here would cost
    // a good part of the mix's own time, with the song's lock held.
    auto measured = duration_and_sound(*clip);
    if (!measured) return std::unexpected(fmt::format("No pude leer el clip: {}", measured.error()));
    facts = *measured;
    start = music_start_offset(music.position, music.song_secs);
    music.position = start + facts.duration_secs;
    if (auto saved = music_save(music); !saved) return std::unexpected(saved.error());
    song = *music.song;
    volume = static_cast<double>(music.volume) / 100.0;
  }
  auto job = run_blocking([clip = *clip, song, start, volume, facts]() -> std::expected<ClipResult, std::string> {
    const auto started = std::chrono::steady_clock::now();
    auto mixed = mix_music(clip, song, start, volume, facts.duration_secs, facts.has_sound);
    if (!mixed) return std::unexpected(mixed.error());
    return copied_picture_result(*mixed, clip, std::chrono::steady_clock::now() - started);
  });
  return finish(std::move(job), "No pude poner la música: ");
}

std::expected<ClipResult, std::string> make_montage(AppState& state, const std::vector<std::string>& paths,
                                                    double seconds, const MontageOptions& options) {
  if (!(seconds >= 4.0 && seconds <= 30.0)) return std::unexpected("Duración por clip no válida");
  std::vector<fs::path> clips;
  for (const auto& path : paths) {
    auto clip = check_clip_file(state, path);
    if (!clip) return std::unexpected(clip.error());
    clips.push_back(std::move(*clip));
  }
  const fs::path folder = profile_clips_dir(state);
  auto job = run_blocking([&]() -> std::expected<ClipResult, std::string> {
    auto made = make_montage_job(clips, folder, seconds, options);
    if (!made) return std::unexpected(made.error());
    return ClipResult{made->path, made->thumbnail, made->duration_secs, whole_millis(made->took)};
  });
  return finish(std::move(job), "No pude crear el resumen: ");
}

}  // namespace kv
