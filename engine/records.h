#pragma once
// The plain records that the engine fills and the desktop side writes as JSON
// (desktop/json_forms.h). No JSON here: members in their declared order, which
// is also the order of their JSON form.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace kv {

// One buffered piece of a stream.
struct Segment {
  std::filesystem::path path;  // the run folder joined with the listed file name
  double start = 0.0;          // seconds on the session timeline
  double end = 0.0;
};

// One recording session as the front end and the assistants see it.
struct StreamInfo {
  std::uint32_t id = 0;
  std::string url;
  double buffered_secs = 0.0;  // newest segment end minus oldest segment start
  std::uint64_t uptime_secs = 0;
  bool alive = false;
  bool paused = false;
  bool chat_live = false;
  std::optional<double> series_secs;  // absent while series mode is off
  std::uint32_t series_made = 0;
};

// The moment detector's figures for a moment clip.
struct Highlight {
  double score = 0.0;
  double loud_db = 0.0;
  double chat_ratio = 0.0;
  double hype = 0.0;
  double action = 0.0;
};

// The result of writing one clip file.
struct ClipResult {
  std::filesystem::path path;
  std::optional<std::filesystem::path> thumbnail;
  double duration_secs = 0.0;
  std::uint64_t took_ms = 0;
};

// A saved clip as reported to the front end.
struct ClipInfo {
  std::uint32_t stream_id = 0;
  std::string url;
  std::filesystem::path path;
  std::optional<std::filesystem::path> thumbnail;
  double duration_secs = 0.0;
  std::uint64_t took_ms = 0;
  std::uint64_t created_at = 0;  // milliseconds since the Unix epoch
  std::optional<Highlight> highlight;
  std::optional<std::string> trigger;  // "chat", "serie", "vod"
  std::optional<std::uint32_t> part;   // number of a series clip
};

}  // namespace kv
