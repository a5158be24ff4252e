#pragma once
// Suggested title, description and hashtags for publishing a clip, from a
// function of the maker's backend. The clip is first transcribed on this
// computer when the speech model is installed; without it the request goes
// out with no transcript.
//
// Threads: suggest_copy runs on a task (the transcription on the blocking
// pool, the request on the task itself); the pure helpers on any thread.
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "desktop/core/json_reader.h"

namespace kv {

struct AppState;

struct SuggestedCopy {
  std::string title;
  std::string description;
  std::vector<std::string> hashtags;
};

// An object with the three keys (others ignored, a repeated key an error) or
// an array of the three values in that order. The error is a short English
// text.
std::expected<SuggestedCopy, std::string> read_suggested_copy(const JsonValue& value);
// {"title","description","hashtags"}, compact.
std::string write_suggested_copy(const SuggestedCopy& copy);

// What the backend is told about the clip.
struct ClipCopyRequest {
  std::string device_id;
  double duration_secs = 0;
  std::optional<std::string> highlight;
  std::string platform;
  std::string source;
  std::optional<std::string> transcript;
};
// {"device_id","duration_secs","highlight","platform","source","transcript"}.
std::string write_clip_copy_request(const ClipCopyRequest& request);

struct CopyTranscript {
  double duration_secs = 0;               // 0 when the length cannot be read
  std::optional<std::string> transcript;  // none without a model or when transcription fails
};
// The clip's length and, with a model, its phrase cues joined by single
// spaces ("" when there is no speech). Works in a folder of its own
// (".kestravo-transcript-{pid}-XXXXXX" in the temporary folder) that is
// removed at once. Never fails. Blocks: call it on the blocking pool.
CopyTranscript copy_transcript_job(const std::filesystem::path& clip,
                                   const std::optional<std::filesystem::path>& model);

struct SuggestCopyOptions {
  std::chrono::milliseconds timeout{60000};  // for the whole exchange
  // The installation id sent along (the secrets store's, unless a test says).
  std::function<std::expected<std::string, std::string>()> device_id;
};

// Errors, in the order they can arise: the clip checks' texts, the text of a
// failed transcription job, the device id's error, "No pude conectar con el
// servidor de IA. Revisa tu internet." (also when no backend is configured),
// "Respuesta de IA no válida", the backend's own "message", "La IA no
// respondió".
std::expected<SuggestedCopy, std::string> suggest_copy(AppState& state, std::string_view path,
                                                       std::string_view platform, std::string_view source,
                                                       const std::optional<std::string>& highlight,
                                                       const SuggestCopyOptions& options = {});

}  // namespace kv
