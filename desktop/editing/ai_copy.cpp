/*
 * Gets a suggested title, description and hashtags for a clip from the backend. suggest_copy
 * checks the clip, has a blocking job measure and transcribe it, posts the result as JSON and
 * reads the answer into a SuggestedCopy. A missing model or failed transcription only leaves the
 * transcript out, while a failure in another step ends the call with an error text.
 */
#include "desktop/editing/ai_copy.h"

#include <algorithm>
#include <array>
#include <system_error>

#include <fmt/format.h>
#include <unistd.h>

#include "desktop/clips/clip_folders.h"
#include "desktop/core/endpoints.h"
#include "desktop/core/http_client.h"
#include "desktop/core/json_record.h"
#include "desktop/core/json_writer.h"
#include "desktop/core/tasks.h"
#include "desktop/editing/speech_model.h"
#include "desktop/secrets/secret_store.h"
#include "engine/base/files.h"
#include "engine/media/probe.h"
#include "engine/render/transcribe.h"

namespace fs = std::filesystem;

namespace kv {

namespace {

// The position of a name is the index that read_field switches on, so the two must change
// together.
constexpr std::array<std::string_view, 3> kFields = {"title", "description", "hashtags"};
constexpr std::string_view kNoConnection = "No pude conectar con el servidor de IA. Revisa tu internet.";

std::expected<void, std::string> read_field(SuggestedCopy& copy, std::size_t index, const JsonValue& v) {
  switch (index) {
    case 0:
      return assign_read(copy.title, json_string(v));
    case 1:
      return assign_read(copy.description, json_string(v));
    case 2:
      return assign_read(copy.hashtags, read_sequence(v, json_string));
  }
  return {};
}

// The backend's answer to a status other than 2xx.
std::string refusal_text(std::string_view body) {
  // A body that does not parse, is not an object or has no text under "message" leads to the fixed
  // sentence below, so the raw body is not passed on.
  auto doc = parse_json(body);
  if (doc && doc->is_object()) {
    const JsonValue* message = doc->find("message");
    if (message && message->is_string()) return message->text;
  }
  return "La IA no respondió";
}

}  // namespace

std::expected<SuggestedCopy, std::string> read_suggested_copy(const JsonValue& v) {
  return read_record<SuggestedCopy>(v, {"SuggestedCopy", kFields, /*all_required=*/true}, read_field);
}

std::string write_suggested_copy(const SuggestedCopy& copy) {
  std::string out;
  JsonWriter w(out);
  w.begin_object();
  w.key("title").string(copy.title);
  w.key("description").string(copy.description);
  w.key("hashtags").begin_array();
  for (const auto& tag : copy.hashtags) w.string(tag);
  w.end_array();
  w.end_object();
  return out;
}

std::string write_clip_copy_request(const ClipCopyRequest& request) {
  std::string out;
  JsonWriter w(out);
  w.begin_object();
  w.key("device_id").string(request.device_id);
  w.key("duration_secs").number(request.duration_secs);
  // An absent highlight or transcript is written as null, so the request has the same six keys
  // each time.
  w.key("highlight").opt_string(request.highlight);
  w.key("platform").string(request.platform);
  w.key("source").string(request.source);
  w.key("transcript").opt_string(request.transcript);
  w.end_object();
  return out;
}

CopyTranscript copy_transcript_job(const fs::path& clip, const std::optional<fs::path>& model) {
  CopyTranscript result;
  // Set before the first early return, so the length is reported even when there is no transcript.
  result.duration_secs = probe_duration(clip).value_or(0.0);
  if (!model) return result;
  // A folder of this job's own: two suggestions at once never share one.
  auto work = TempFolder::create(fs::temp_directory_path(), "transcript");
  if (!work) return result;
  auto cues = transcribe(clip, *model, work->path(), 22);
  if (!cues) return result;
  std::string text;
  for (const auto& cue : *cues) {
    if (!text.empty()) text += ' ';
    text += cue.text;
  }
  // Reached only after a completed transcription: an empty text here means that no words were
  // found, while an absent one means that no transcript was made.
  result.transcript = std::move(text);
  return result;
}

std::expected<SuggestedCopy, std::string> suggest_copy(AppState& state, std::string_view path,
                                                       std::string_view platform, std::string_view source,
                                                       const std::optional<std::string>& highlight,
                                                       const SuggestCopyOptions& options) {
  auto clip = check_clip_file(state, path);
  if (!clip) return std::unexpected(clip.error());
  std::optional<fs::path> model;
  // With an error code, exists() reports trouble without throwing, and a model that cannot be
  // looked up counts as not installed.
  std::error_code ec;
  if (auto found = captions_model_path(); found && fs::exists(*found, ec)) model = *found;
  // The job may capture these locals by reference because run_blocking waits for it to end. An
  // exception inside the job comes back as an error text.
  auto transcript = run_blocking([&] { return copy_transcript_job(*clip, model); });
  if (!transcript) return std::unexpected(transcript.error());
  // device_id is an empty std::function by default, and calling an empty one throws, hence the
  // test. Asking for the id before the endpoint makes its error come first.
  auto device = options.device_id ? options.device_id() : device_id();
  if (!device) return std::unexpected(device.error());

  auto base = endpoint_url(Endpoint::Backend);
  if (!base) return std::unexpected(std::string(kNoConnection));
  HttpRequest request;
  request.method = "POST";
  request.url = *base + "/functions/v1/clip-copy";
  request.headers = {{"Content-Type", "application/json"}};
  // The values fill ClipCopyRequest in the order of its members. Platform and source are both
  // strings, so swapping them would still compile.
  request.body = write_clip_copy_request({std::move(*device), transcript->duration_secs, highlight,
                                          std::string(platform), std::string(source), transcript->transcript});
  request.timeout = options.timeout;
  HttpClient client;  // a fresh client with default settings
  auto response = client.send(request);
  // A failure without any response gets the connection text; a response with an error status goes
  // on to the check below.
  if (!response) return std::unexpected(std::string(kNoConnection));

  // A 2xx answer must also parse and hold a full record. Other statuses, such as 404 or 500, skip
  // this block and have their body searched for a message.
  if (response->status >= 200 && response->status <= 299) {
    auto doc = parse_json(response->body);
    if (!doc) return std::unexpected("Respuesta de IA no válida");
    auto copy = read_suggested_copy(*doc);
    if (!copy) return std::unexpected("Respuesta de IA no válida");
    return std::move(*copy);
  }
  return std::unexpected(refusal_text(response->body));
}

}  // namespace kv
