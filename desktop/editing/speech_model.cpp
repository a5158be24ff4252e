/*
 * Finds the captions model on disk and downloads it when absent. Bytes are hashed while they are
 * written to a partial file, which takes the model's name only once its digest matches, so the
 * existence of that name is what readiness means. Concurrent callers in the process share one
 * download: the first runs it, the others wait and receive the same outcome. Two kinds of lock
 * divide the work, one for which download is current and one inside it for its outcome.
 */
#include "desktop/editing/speech_model.h"

#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>

#include <fcntl.h>
#include <fmt/format.h>
#include <sodium.h>
#include <unistd.h>

#include "desktop/app_handle.h"
#include "desktop/clips/clip_events.h"
#include "desktop/core/endpoints.h"
#include "desktop/core/http_client.h"
#include "desktop/core/paths.h"
#include "engine/base/files.h"
#include "engine/base/os_error.h"
#include "engine/base/unique_fd.h"

// The published digest of ggml-base.bin, supplied by the build (CMake cache
// string KV_WHISPER_MODEL_SHA256).
#ifndef KV_WHISPER_MODEL_SHA256
#define KV_WHISPER_MODEL_SHA256 "60ed5bc3dd14eea856493d334349b405782ddcaf0028d4b5df4088345fba2efe"
#endif

namespace fs = std::filesystem;

namespace kv {

namespace {

constexpr std::uint64_t kProgressStep = 2'000'000;
constexpr std::string_view kModelPath = "/ggerganov/whisper.cpp/resolve/main/ggml-base.bin";

using Outcome = std::expected<void, std::string>;

// Produces two lower-case digits per byte, so 10 becomes "0a". The result is compared as text, so
// the expected digest has to be lower-case too.
std::string hex(const unsigned char* bytes, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += fmt::format("{:02x}", bytes[i]);
  return out;
}

Outcome download(AppHandle& app, const ModelSource& source, const fs::path& model) {
  std::error_code ec;
  fs::create_directories(model.parent_path(), ec);
  if (ec) return std::unexpected(os_error_text(ec));
  // The partial file sits in the model's own folder, as ggml-base.part, so the final rename stays
  // within one directory.
  const fs::path part = fs::path(model).replace_extension("part");

  UniqueFd file;
  std::optional<std::string> file_error;
  // Opened at the first byte of a successful reply, so a refused request
  // leaves no partial file.
  auto open_part = [&]() -> bool {
    // Called for each chunk, but opens just once. O_TRUNC drops what an earlier attempt left,
    // since a download starts again from the first byte, and O_NOFOLLOW refuses a symbolic link
    // under the partial name.
    if (file) return true;
    file.reset(::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (!file) file_error = os_error_text(errno);
    return static_cast<bool>(file);
  };

  if (sodium_init() < 0) return std::unexpected("no crypto library");
  crypto_hash_sha256_state hash;
  crypto_hash_sha256_init(&hash);
  std::uint64_t downloaded = 0;
  std::uint64_t total = 0;
  bool body_started = false;
  ProgressThinner thinner;

  HttpRequest request;
  request.url = source.url;
  request.stall_limit = source.stall_timeout;
  request.on_body = [&](std::string_view chunk, std::optional<std::uint64_t> length) {
    body_started = true;
    // A total of 0 stands for a length the server did not give.
    total = length.value_or(0);
    // Returning false stops the transfer; file_error then records that the cause was local.
    if (!open_part()) return false;
    if (!write_all(file.get(), chunk)) {
      file_error = os_error_text(errno);
      return false;
    }
    crypto_hash_sha256_update(&hash, reinterpret_cast<const unsigned char*>(chunk.data()), chunk.size());
    downloaded += chunk.size();
    if (auto report = thinner.next(downloaded)) emit_captions_model_progress(app, *report, total);
    return true;
  };

  HttpClient client;
  auto response = client.send(request);
  // Looked at before the response, so a full disk is reported with its own text and not as a
  // broken connection.
  if (file_error) return std::unexpected(*file_error);
  if (!response) {
    // Distinguishes a download cut short, including a stall before the first byte, from one that
    // could not begin.
    if (body_started || response.error().starts_with("the connection stalled"))
      return std::unexpected(fmt::format("Se cortó la descarga: {}", response.error()));
    return std::unexpected(fmt::format("No pude descargar el modelo de subtítulos: {}", response.error()));
  }
  if (response->status < 200 || response->status >= 300)
    return std::unexpected(
        fmt::format("No pude descargar el modelo de subtítulos: {}", http_status_text(response->status)));
  if (!open_part()) return std::unexpected(*file_error);  // an empty body
  // The data must reach the disk before the rename. Otherwise a crash could leave an incomplete
  // file under the final name, which captions_model_ready would accept because it tests only for
  // existence.
  if (::fsync(file.get()) != 0) return std::unexpected(os_error_text(errno));
  file.reset();

  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&hash, digest);
  if (hex(digest, sizeof digest) != source.sha256) {
    // The bad file is deleted and the model's name is left untouched, so a later call downloads
    // afresh.
    fs::remove(part, ec);
    return std::unexpected("El modelo descargado está dañado. Vuelve a intentarlo.");
  }
  fs::rename(part, model, ec);
  if (ec) return std::unexpected(os_error_text(ec));
  // The thinner may have held back the last bytes, and the length may be unknown; sending the same
  // number twice reports completion in either case.
  emit_captions_model_progress(app, downloaded, downloaded);
  return {};
}

// The download running in this process, which later callers join.
struct Running {
  std::mutex mutex;
  std::condition_variable done;
  // Empty while the download runs; waiters use this to tell whether it has ended.
  std::optional<Outcome> outcome;
};
std::mutex running_mutex;
std::shared_ptr<Running> running;

}  // namespace

std::optional<std::uint64_t> ProgressThinner::next(std::uint64_t downloaded) {
  // With last_sent_ at 0, 2,000,000 bytes report nothing and 2,000,001 do. The next report then
  // needs more than 4,000,001, as the step counts from the last value sent.
  if (downloaded - last_sent_ <= kProgressStep) return std::nullopt;
  last_sent_ = downloaded;
  return downloaded;
}

std::expected<fs::path, std::string> captions_model_path() {
  const fs::path data = app_data_dir();
  if (!data.is_absolute()) return std::unexpected("sin carpeta de datos");
  return data / "models" / "ggml-base.bin";
}

bool captions_model_ready() {
  auto model = captions_model_path();
  std::error_code ec;
  return model && fs::exists(*model, ec);
}

std::expected<ModelSource, std::string> published_model_source() {
  auto base = endpoint_url(Endpoint::ModelRepository);
  if (!base) return std::unexpected(base.error());
  return ModelSource{*base + std::string(kModelPath), KV_WHISPER_MODEL_SHA256};
}

std::expected<void, std::string> download_captions_model(AppHandle& app,
                                                         const std::expected<ModelSource, std::string>& source) {
  auto model = captions_model_path();
  if (!model) return std::unexpected(model.error());
  // Tested before the source, so a model already on disk succeeds even when no source address
  // could be built.
  if (captions_model_ready()) return {};
  if (!source) return std::unexpected(fmt::format("No pude descargar el modelo de subtítulos: {}", source.error()));

  std::shared_ptr<Running> job;
  bool mine = false;
  {
    std::lock_guard lock(running_mutex);
    if (!running) {
      running = std::make_shared<Running>();
      mine = true;
    }
    // Each caller takes its own shared pointer, which keeps the job alive after the global one is
    // reset.
    job = running;
  }
  if (!mine) {
    std::unique_lock lock(job->mutex);
    // The predicate covers an outcome published before this wait began, as well as spurious
    // wake-ups.
    job->done.wait(lock, [&] { return job->outcome.has_value(); });
    return *job->outcome;
  }

  // A standard exception becomes an error text here, so the steps below still run; if it escaped,
  // the waiters would sleep on and later callers would join a dead job.
  Outcome outcome = [&]() -> Outcome {
    try {
      return download(app, *source, *model);
    } catch (const std::exception& e) {
      return std::unexpected(std::string(e.what()));
    }
  }();
  {
    // Cleared before the outcome is published, so a caller arriving after a failure starts a new
    // download instead of joining the finished one. The two locks are taken one after the other,
    // not nested.
    std::lock_guard lock(running_mutex);
    running.reset();
  }
  {
    std::lock_guard lock(job->mutex);
    job->outcome = outcome;
  }
  job->done.notify_all();
  return outcome;
}

}  // namespace kv
