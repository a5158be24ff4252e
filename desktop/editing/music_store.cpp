/*
 * Keeps a profile's background song as two things that must agree: a JSON record and one audio
 * file beside it. Changes follow a load, modify, save pattern on the whole record, so fields a
 * command does not touch carry over. Loading checks that the named song still exists, which lets a
 * record outlive its file without harm. Picking a song is the delicate path: copy, swap in, save
 * the record, then delete files under other extensions, with a way back if the save fails.
 */
#include "desktop/editing/music_store.h"

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "desktop/app_handle.h"
#include "desktop/core/json_record.h"
#include "desktop/core/tasks.h"
#include "desktop/editing/brand_store.h"
#include "desktop/json_forms.h"
#include "engine/base/atomic_write.h"
#include "engine/base/files.h"
#include "engine/base/os_error.h"
#include "engine/base/staged_copy.h"
#include "engine/base/utf8.h"
#include "engine/media/probe.h"

namespace fs = std::filesystem;

namespace kv {

namespace {

// The order is part of the format: a name's index here is the case number in read_field and the
// value's place in the array form. A new field goes at the end of both.
constexpr std::array<std::string_view, 6> kFields = {"song", "name", "songSecs", "volume", "auto", "position"};
constexpr std::string_view kMusicFile = "music.json";

// Stores one value by its index in kFields. A value of the wrong type returns an error, which
// makes read_music fail and music_load fall back to the defaults.
std::expected<void, std::string> read_field(Music& music, std::size_t index, const JsonValue& v) {
  switch (index) {
    case 0: {
      auto song = json_optional_string(v);
      if (!song) return std::unexpected(song.error());
      music.song = song->has_value() ? std::optional<fs::path>(fs::path(**song)) : std::nullopt;
      return {};
    }
    case 1:
      return assign_read(music.name, json_optional_string(v));
    case 2:
      return assign_read(music.song_secs, json_f64(v));
    case 3:
      return assign_read(music.volume, json_u32(v));
    case 4:
      return assign_read(music.auto_, json_bool(v));
    case 5:
      return assign_read(music.position, json_f64(v));
  }
  return {};
}

// The default record with a kept volume.
Music defaults_with_volume(std::uint32_t volume) {
  // Used wherever a song is dropped: name, length, position and the auto switch return to their
  // defaults, and only the loudness the user chose survives.
  Music music;
  music.volume = volume;
  return music;
}

// Whether the path is one of the song files of the folder ("song.{ext}").
bool is_song_file(const fs::path& folder, const fs::path& path) {
  // The parent is compared as written, without resolving links or "..", so only a path spelled
  // like the folder from brand_dir matches.
  if (path.parent_path() != folder) return false;
  return std::ranges::any_of(
      kSongExtensions, [&](std::string_view ext) { return path.filename().native() == fmt::format("song.{}", ext); });
}

}  // namespace

std::expected<Music, std::string> read_music(const JsonValue& v) {
  return read_record<Music>(v, {"Music", kFields}, read_field);
}

Music music_load() {
  auto folder = brand_dir();
  if (!folder) return Music{};
  auto text = read_file(*folder / kMusicFile);
  if (!text || !is_valid_utf8(*text)) return Music{};
  auto doc = parse_json(*text);
  if (!doc) return Music{};
  auto music = read_music(*doc);
  if (!music) return Music{};
  // The tests run in this order on purpose: an empty path or one holding a NUL byte is rejected
  // before the file system is asked, since a C path call would stop at the NUL and look up a
  // shorter name.
  if (music->song &&
      (music->song->empty() || music->song->native().find('\0') != std::string::npos || !path_has_entry(*music->song)))
    return defaults_with_volume(music->volume);
  return std::move(*music);
}

std::expected<void, std::string> music_save(const Music& music) {
  auto folder = brand_dir();
  if (!folder) return std::unexpected(folder.error());
  return write_file_atomically(*folder / kMusicFile, write_music_info(music, true), 0644);
}

void remove_song_files(const fs::path& folder) {
  for (std::string_view ext : kSongExtensions) {
    std::error_code ignored;
    fs::remove(folder / fmt::format("song.{}", ext), ignored);
  }
}

std::expected<Music, std::string> music_set(std::uint32_t volume, bool auto_on) {
  Music music = music_load();
  // The cap is applied before saving: 250 is stored as 100, 35 stays 35. Song, name, length and
  // position are kept from the loaded record.
  music.volume = std::min<std::uint32_t>(volume, 100);
  music.auto_ = auto_on;
  if (auto saved = music_save(music); !saved) return std::unexpected(saved.error());
  return music;
}

std::expected<Music, std::string> music_clear() {
  // The files go before the record is written. Should the save fail, the old record names a song
  // that is gone, and music_load then reads it as the defaults with the same volume.
  const Music cleared = defaults_with_volume(music_load().volume);
  auto folder = brand_dir();
  if (!folder) return std::unexpected(folder.error());
  remove_song_files(*folder);
  if (auto saved = music_save(cleared); !saved) return std::unexpected(saved.error());
  return cleared;
}

std::optional<std::string> song_extension(const fs::path& file) {
  const std::string name = file.filename().native();
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  std::string ext = name.substr(dot + 1);
  if (!is_valid_utf8(ext)) return std::nullopt;
  // Only ASCII letters are folded, whatever the locale, so "Tema.MP3" gives "mp3". A name ending
  // in a dot gives an empty extension, which is not in the list and so is refused.
  std::ranges::transform(ext, ext.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
  if (std::ranges::find(kSongExtensions, ext) == kSongExtensions.end()) return std::nullopt;
  return ext;
}

std::expected<Music, std::string> music_pick(AppHandle& app) {
  auto chosen = run_blocking([&app] {
    const std::vector<std::string> extensions(kSongExtensions.begin(), kSongExtensions.end());
    return app.pick_open_file("Canción de fondo", {FileFilter{"Audio", extensions}});
  });
  // The outer result is the job's own failure; an empty inner value means the panel was cancelled.
  if (!chosen) return std::unexpected(chosen.error());
  if (!*chosen) return music_load();
  const fs::path source = **chosen;

  auto ext = song_extension(source);
  if (!ext) return std::unexpected("Elige un archivo de audio (MP3, M4A, WAV…)");
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0) return std::unexpected(os_error_text(errno));  // follows links
  // The limit itself is accepted: a file of exactly 62,914,560 bytes passes, one byte more is
  // refused. The size is tested before probing, so an oversized file is not probed.
  if (static_cast<std::uintmax_t>(st.st_size) > kMaxSongBytes)
    return std::unexpected("La canción debe pesar menos de 60 MB");
  auto secs = probe_duration(source);
  if (!secs) return std::unexpected("No pude leer esa canción");
  auto folder = brand_dir();
  if (!folder) return std::unexpected(folder.error());

  // The whole copy first, the record next, the other song files last: a copy
  // or a save that fails (or a pick of the stored song itself) must not cost
  // the song already stored.
  auto copy = StagedCopy::create(source, *folder);
  if (!copy) return std::unexpected(fmt::format("No pude guardar la canción: {}", copy.error()));
  const fs::path stored = *folder / fmt::format("song.{}", *ext);

  // The record as it reads once the other song files are gone: a song stored
  // under another extension goes with them, volume kept.
  Music music = music_load();
  // With song.mp3 stored and a WAV picked, the old file is deleted at the end, so its record is
  // reset here. With another MP3 the name stays song.mp3, the reset is skipped and the auto switch
  // is kept.
  if (music.song && *music.song != stored && is_song_file(*folder, *music.song))
    music = defaults_with_volume(music.volume);
  music.song = stored;
  music.name = lossy_utf8(source.filename().native());
  music.song_secs = *secs;
  // The running position belonged to the previous song; the new one starts from its beginning.
  music.position = 0;

  // The song now stored under this name stays reachable (a second link in a
  // work folder of its own) until the new record is saved.
  std::optional<TempFolder> kept_folder;
  // Both variables live outside the block below so that the work folder and its link last until
  // the save has been decided. An empty path means there is nothing to restore.
  fs::path kept;
  if (path_has_entry(stored)) {
    if (auto made = TempFolder::create(*folder, "song")) {
      kept_folder.emplace(std::move(*made));
      std::error_code ec;
      fs::create_hard_link(stored, kept_folder->path() / "song", ec);
      if (!ec) kept = kept_folder->path() / "song";
    }
  }
  if (auto placed = copy->put_in_place(stored); !placed)
    return std::unexpected(fmt::format("No pude guardar la canción: {}", placed.error()));
  if (auto saved = music_save(music); !saved) {
    std::error_code ignored;
    // Undoes the swap: the kept link is renamed over the new copy, or, with nothing kept, the new
    // copy is removed so that it does not stay behind without a record.
    if (!kept.empty())
      fs::rename(kept, stored, ignored);
    else
      fs::remove(stored, ignored);
    return std::unexpected(saved.error());
  }
  // Runs only after the save, because until then the record on disk may still name one of these
  // files. The extension just stored is skipped.
  for (std::string_view other : kSongExtensions) {
    if (other == *ext) continue;
    std::error_code ignored;
    fs::remove(*folder / fmt::format("song.{}", other), ignored);
  }
  return music;
}

}  // namespace kv
