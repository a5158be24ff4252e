#pragma once
// The music mix: a copy of a clip with the profile's song laid under it
// ("{stem}_musica.mp4", then "_musica2"...). The picture is copied as it is;
// only the sound is mixed and encoded. The builders are pure; mix_music
// blocks until ffmpeg has ended, so call it from a blocking job, never from
// the main thread.
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace kv {

// Where in the song the next clip starts: the running position wrapped at the
// song's end (a position below 0 or not a number counts as 0); always 0 for a
// song of 1 s or less.
double music_start_offset(double position, double song_secs);

// The sound graph: the song from `start`, scaled by `volume` (a fraction),
// faded out over the clip's last second; mixed under the clip's own sound
// (clip first, no normalisation, limited to 0.95) when it has any, else the
// song alone. Output label [a]. Numbers with three decimals.
std::string music_filter_graph(double start, double volume, double clip_secs, bool clip_has_sound);

// ffmpeg's arguments after the program: the song looped without end, the
// picture copied, the sound encoded as AAC, cut to the clip's length.
std::vector<std::string> music_mix_arguments(const std::filesystem::path& clip, const std::filesystem::path& song,
                                             const std::string& graph, double clip_secs,
                                             const std::filesystem::path& output);

// The path of the new clip beside the source, or a short English error (the
// system's text, "ffmpeg: {last error line}", "ffmpeg: falló", or "ffmpeg
// stalled" when its output stopped growing for the stall limit). The clip's
// length and whether it has sound come from the caller, who measured them
// (one probe for both). Nothing is left beside the clip on failure.
std::expected<std::filesystem::path, std::string> mix_music(const std::filesystem::path& clip,
                                                            const std::filesystem::path& song, double start,
                                                            double volume, double clip_secs, bool clip_has_sound);

}  // namespace kv
