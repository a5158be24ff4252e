#pragma once
// The background-music record as the music commands answer it. Its store
// (music.json) and commands belong to the editing work.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace kv {

struct Music {
  std::optional<std::filesystem::path> song;  // the stored track
  std::optional<std::string> name;            // the name shown for it
  double song_secs = 0.0;
  std::uint32_t volume = 30;  // percent, 0 to 100
  bool auto_ = false;         // JSON key "auto"
  double position = 0.0;
};

}  // namespace kv
