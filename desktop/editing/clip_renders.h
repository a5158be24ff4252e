#pragma once
// The command bodies that make a new clip from saved ones: a trimmed piece
// (trim_clip), the logo overlay (apply_brand), the music mix (add_music) and
// the montage (make_montage).
// Each checks its arguments first, then hands the render to the blocking pool
// and waits for it; a job that fails to complete answers that failure's own
// text. The new file never replaces another (engine/edit/claim_name.h).
//
// Threads: called from tasks, never the main thread.
#include <chrono>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "engine/edit/montage.h"
#include "engine/records.h"

namespace kv {

struct AppState;

// start..end of the clip re-encoded into a new clip beside it ("_recorte",
// then "_recorte2"...; engine/edit/trim.h). Errors: the clip-path guard's
// sentences, "Rango de recorte no válido" (start below 0, end not after
// start, or more than 600 s), "No pude recortar el clip: {}".
std::expected<ClipResult, std::string> trim_clip(AppState& state, std::string_view path, double start, double end);

// Errors: the clip checks' texts, "Primero sube tu logo en «Marca»",
// "No pude poner la marca: {}".
std::expected<ClipResult, std::string> apply_brand(AppState& state, std::string_view path);

// Errors: the clip checks' texts, "Primero elige una canción en «🎵 Música»",
// "No pude leer el clip: {}", music_save's text, "No pude poner la música:
// {}". The song's running position advances (under one process-wide lock, so
// two mixes at once get consecutive stretches of the song) before the mix
// runs, whether or not the mix then succeeds. The clip's length and sound, and
// the new clip's length, come from the files' MP4 headers, and the new clip's
// still is the source's (its picture is copied unchanged): no tool runs but
// the mix itself, unless a header cannot tell or the source has no still.
std::expected<ClipResult, std::string> add_music(AppState& state, std::string_view path);

// Errors: "Duración por clip no válida" (seconds outside 4-30), the clip
// checks' texts (paths in order), "No pude crear el resumen: {}". The montage
// goes to the current profile's clips folder.
std::expected<ClipResult, std::string> make_montage(AppState& state, const std::vector<std::string>& paths,
                                                    double seconds, const MontageOptions& options = {});

}  // namespace kv
