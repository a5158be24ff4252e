/*
 * Turns a request for a vertical clip into render options, runs the render as a blocking job and
 * shapes its outcome into a reply that can be written as JSON. Clip, layout and, when captions are
 * wanted, the model file are checked before the job starts, so a refusal costs no render. Settings
 * the request leaves out come from the stored brand or from fixed defaults.
 */
#include "desktop/editing/make_vertical.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "desktop/clips/clip_folders.h"
#include "desktop/core/json_writer.h"
#include "desktop/core/tasks.h"
#include "desktop/editing/brand_store.h"
#include "desktop/editing/speech_model.h"
#include "engine/render/render_vertical.h"

namespace fs = std::filesystem;

namespace kv {

namespace {

// Rounds down to whole milliseconds: 1999.9 ms gives 1999.
std::uint64_t whole_ms(std::chrono::nanoseconds d) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

}  // namespace

std::expected<VerticalResult, std::string> make_vertical(AppState& state, const VerticalRequest& request) {
  auto clip = check_clip_file(state, request.path);
  if (!clip) return std::unexpected(clip.error());
  const auto layout = parse_vertical_layout(request.layout);
  if (!layout) return std::unexpected("Formato no válido");

  VerticalOptions options;
  options.layout = *layout;
  options.cam = request.cam;
  // The model matters only for captions; without them options.model stays unset and a profile that
  // has not downloaded it can still render. The error_code overload keeps a failed lookup from
  // throwing: it reads as a missing model.
  if (request.captions) {
    auto model = captions_model_path();
    if (!model) return std::unexpected(model.error());
    std::error_code ec;
    if (!fs::exists(*model, ec)) return std::unexpected("Descarga primero el modelo de subtítulos");
    options.model = *model;
  }
  const Brand brand = brand_load();
  // An explicit style in the request wins over the brand's. Emojis are set after the lookup
  // because the assignment replaces the whole style.
  options.style = caption_style_named(request.style.value_or(brand.caption_style));
  options.style.emojis = request.emojis.value_or(false);
  if (brand.logo && brand.logo_on_vertical) options.logo = fs::path(*brand.logo);
  // brand.json may have been edited by hand: the graph only ever gets a
  // height the brand commands would have stored.
  options.logo_height = std::clamp(brand.logo_height, 0.04, 0.2);
  options.animated = request.animated.value_or(false);
  options.punch = request.punch.value_or(true);

  // Two results are nested here: the outer one fails when the job itself did not complete, the
  // inner one when the render reported an error. Each is tested before its value is used.
  auto job = run_blocking([clip = *clip, options] { return render_vertical(clip, options); });
  if (!job) return std::unexpected(job.error());
  auto& rendered = *job;
  if (!rendered) {
    if (rendered.error().find("whisper-cli") != std::string::npos)
      return std::unexpected(
          "Falta whisper.cpp para los subtítulos "
          "(bash scripts/setup compila whisper-cli en /usr/local/libexec/kestravo)");
    return std::unexpected(fmt::format("No pude crear el vertical: {}", rendered.error()));
  }
  VerticalResult result;
  result.path = path_text(rendered->path);
  if (rendered->thumbnail) result.thumbnail = path_text(*rendered->thumbnail);
  result.captions = rendered->captions;
  result.transcribe_ms = whole_ms(rendered->transcribe_time);
  result.render_ms = whole_ms(rendered->render_time);
  result.encoder = rendered->encoder;
  result.framing = std::string(framing_name(rendered->framing));
  return result;
}

std::string write_vertical_result(const VerticalResult& result) {
  std::string out;
  JsonWriter w(out);
  w.begin_object();
  w.key("path").string(result.path);
  w.key("thumbnail").opt_string(result.thumbnail);
  w.key("captions").uint(result.captions);
  w.key("transcribeMs").uint(result.transcribe_ms);
  w.key("renderMs").uint(result.render_ms);
  w.key("encoder").string(result.encoder);
  w.key("framing").string(result.framing);
  w.end_object();
  return out;
}

}  // namespace kv
