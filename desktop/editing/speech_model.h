#pragma once
// whisper.cpp's base speech model: where it lives (data folder, "models",
// ggml-base.bin), whether it is there, and its download from the public model
// repository, streamed into ggml-base.part while its SHA-256 is computed,
// checked, then renamed into place.
//
// Threads: captions_model_path and captions_model_ready on any thread (they
// only read metadata); download_captions_model blocks on the network, so it
// runs on a task, never on the main thread. At most one download runs in the
// process: a second call while one runs waits for it and answers its outcome,
// so no two writers ever share the partial file.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace kv {

class AppHandle;

// The model file; "sin carpeta de datos" when the data folder cannot be
// determined.
std::expected<std::filesystem::path, std::string> captions_model_path();
// True when the model file's metadata can be read.
bool captions_model_ready();

struct ModelSource {
  std::string url;             // the whole address of the file
  std::string sha256;          // 64 lower-case hex digits
  std::chrono::milliseconds stall_timeout = std::chrono::seconds(60);
};
// The published base model: the ModelRepository address followed by its
// fixed path, and the digest built into the program. The error is the
// endpoint's (not configured, or not an acceptable address).
std::expected<ModelSource, std::string> published_model_source();

// Downloads the model unless it is already there (then: no request, no event).
// A source that could not be determined answers the download error text.
// Emits "captions-model-progress" at most once per 2,000,000 bytes, and once
// more at the end with the whole size twice. Errors: the path's text, the
// file system's texts, "No pude descargar el modelo de subtítulos: {}" (no
// reply, or a status of 400 or more; no partial file is made), "Se cortó la
// descarga: {}" (the body broke off or no byte came for the stall time-out),
// "El modelo descargado está dañado. Vuelve a intentarlo." (digest mismatch;
// the partial file is deleted).
std::expected<void, std::string> download_captions_model(AppHandle& app,
                                                         const std::expected<ModelSource, std::string>& source);

// The progress thinning: given the bytes so far, the value to report now, if
// any (more than 2,000,000 bytes since the last report). Pure; one per download.
class ProgressThinner {
 public:
  std::optional<std::uint64_t> next(std::uint64_t downloaded);

 private:
  std::uint64_t last_sent_ = 0;
};

}  // namespace kv
