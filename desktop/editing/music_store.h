#pragma once
// The background song of the current profile: the Music record in
// music.json and the stored copy of the song ("song.{ext}"), both in the
// brand folder (brand_store.h), so every client profile has its own. Nothing
// is cached: every call reads or writes the files afresh; music.json is
// always written whole and atomically.
//
// Threads: music_load and music_save from any thread (add_music calls them
// from a task); music_set and music_clear on the main thread; music_pick on a
// task (it waits for the panel on the blocking pool).
#include <array>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "desktop/core/json_reader.h"
#include "desktop/music_info.h"

namespace kv {

class AppHandle;

// The song files a profile may hold, "song." and one of these.
inline constexpr std::array<std::string_view, 7> kSongExtensions = {"mp3", "m4a", "aac", "wav", "ogg", "flac", "opus"};
inline constexpr std::uintmax_t kMaxSongBytes = 62'914'560;  // 60 MiB

// The reading rules of music.json: an object (exact keys, others ignored,
// missing ones default, a repeated key is an error) or an array of at most six
// values in field order; song and name strings or null, songSecs and position
// any number, volume an unsigned 32-bit integer, auto a boolean. The error is
// a short English text.
std::expected<Music, std::string> read_music(const JsonValue& value);

// The current record. Never fails: a missing, unreadable or damaged
// music.json reads as the defaults; a song whose file is gone reads as the
// defaults with the stored volume.
Music music_load();
// Writes music.json (pretty). Errors: brand_dir's, the system's text.
std::expected<void, std::string> music_save(const Music& music);
// Deletes every "song.{ext}" in the folder, ignoring failures.
void remove_song_files(const std::filesystem::path& folder);

// The command bodies; each answers the whole record or one error text.
// Volume above 100 is stored as 100.
std::expected<Music, std::string> music_set(std::uint32_t volume, bool auto_on);
// Forgets the song (its files too), keeps the volume.
std::expected<Music, std::string> music_clear();
// Lets the user choose a song in a native panel and stores a copy. Errors, in
// the order checked: "Elige un archivo de audio (MP3, M4A, WAV…)", the
// system's text for the file's metadata, "La canción debe pesar menos de
// 60 MB", "No pude leer esa canción", brand_dir's text, "No pude guardar la
// canción: {}", music_save's text. Cancelling answers the record unchanged.
// A pick that fails changes nothing: the stored song and music.json stay as
// they were until the new song is whole and its record saved.
std::expected<Music, std::string> music_pick(AppHandle& app);

// The lower-case extension of a chosen file name when it is one of the song
// extensions: the text after the last dot, none for a name without a dot or
// whose only dot is its first character, or that is not UTF-8.
std::optional<std::string> song_extension(const std::filesystem::path& file);

}  // namespace kv
