/*
 * Turns arguments from the page into calls on clips, renders, brand and music, and writes each
 * result as JSON text. Failures leave as the error side of CommandResult, which the dispatcher
 * turns into a rejection, so no body here touches the reply itself. Small helpers do that split
 * for the result types several commands share. Nothing is kept between calls in this code: state
 * comes in through the call or lives behind the functions it calls.
 */
#include "desktop/commands/editing_commands.h"

// Clip editing commands: each reads its arguments in table order, answers at
// the first failed read, then runs its body from desktop/editing.
#include "desktop/clips/clip_file_actions.h"
#include "desktop/core/json_writer.h"
#include "desktop/editing/ai_copy.h"
#include "desktop/editing/brand_store.h"
#include "desktop/editing/clip_renders.h"
#include "desktop/editing/make_vertical.h"
#include "desktop/editing/music_store.h"
#include "desktop/editing/speech_model.h"
#include "desktop/json_forms.h"

namespace kv {

namespace {

// Shared by the brand commands that can fail, so each of them answers the whole brand after its
// change and the page needs no second brand_get.
CommandResult brand_reply(const std::expected<Brand, std::string>& brand) {
  if (!brand) return std::unexpected(brand.error());
  return write_brand(*brand);
}

CommandResult music_reply(const std::expected<Music, std::string>& music) {
  if (!music) return std::unexpected(music.error());
  return write_music_info(*music);
}

// Trim, montage, brand and music renders all end here, so they answer in one common form.
CommandResult clip_result_reply(const std::expected<ClipResult, std::string>& result) {
  if (!result) return std::unexpected(result.error());
  return write_clip_result(*result);
}

}  // namespace

CommandResult cmd_reveal_clip(CommandCall& call) {
  auto path = call.args.text("path");
  if (!path) return std::unexpected(path.error());
  // Success carries no value, so the page gets a JSON null; only the error text has to be passed
  // on.
  if (auto shown = reveal_clip(call.state, call.app, *path); !shown) return std::unexpected(shown.error());
  return write_null_result();
}

CommandResult cmd_export_clip(CommandCall& call) {
  auto path = call.args.text("path");
  if (!path) return std::unexpected(path.error());
  // Two layers come back: the outer one is failure, the inner one says whether there is a path. A
  // failure rejects, no path answers null, and a path answers its text.
  auto exported = export_clip(call.state, call.app, *path);
  if (!exported) return std::unexpected(exported.error());
  // This must come after the error check and before the double dereference below, which needs both
  // layers to hold a value.
  if (!*exported) return write_null_result();
  return write_text_result(path_text(**exported));
}

CommandResult cmd_delete_clip(CommandCall& call) {
  auto path = call.args.text("path");
  if (!path) return std::unexpected(path.error());
  if (auto trashed = delete_clip(call.state, call.app, *path); !trashed) return std::unexpected(trashed.error());
  return write_null_result();
}

CommandResult cmd_trim_clip(CommandCall& call) {
  auto path = call.args.text("path");
  if (!path) return std::unexpected(path.error());
  // The times go to trim_clip as read; neither their order nor their range is checked at this
  // level.
  auto start = call.args.f64("start");
  if (!start) return std::unexpected(start.error());
  auto end = call.args.f64("end");
  if (!end) return std::unexpected(end.error());
  return clip_result_reply(trim_clip(call.state, *path, *start, *end));
}

CommandResult cmd_make_montage(CommandCall& call) {
  // An empty list is not refused here: whatever the reader accepts goes on to make_montage.
  auto paths = call.args.text_list("paths");
  if (!paths) return std::unexpected(paths.error());
  auto seconds = call.args.f64("seconds");
  if (!seconds) return std::unexpected(seconds.error());
  return clip_result_reply(make_montage(call.state, *paths, *seconds));
}

CommandResult cmd_apply_brand(CommandCall& call) {
  auto path = call.args.text("path");
  if (!path) return std::unexpected(path.error());
  return clip_result_reply(apply_brand(call.state, *path));
}

CommandResult cmd_add_music(CommandCall& call) {
  auto path = call.args.text("path");
  if (!path) return std::unexpected(path.error());
  return clip_result_reply(add_music(call.state, *path));
}

CommandResult cmd_suggest_copy(CommandCall& call) {
  auto path = call.args.text("path");
  if (!path) return std::unexpected(path.error());
  auto platform = call.args.text("platform");
  if (!platform) return std::unexpected(platform.error());
  auto source = call.args.text("source");
  if (!source) return std::unexpected(source.error());
  // Only a failed read stops the command here. The value inside is handed on as it is, so
  // suggest_copy has to deal with a highlight that was not given.
  auto highlight = call.args.opt_text("highlight");
  if (!highlight) return std::unexpected(highlight.error());
  auto copy = suggest_copy(call.state, *path, *platform, *source, *highlight);
  if (!copy) return std::unexpected(copy.error());
  return write_suggested_copy(*copy);
}

CommandResult cmd_make_vertical(CommandCall& call) {
  // Filled field by field as the reads succeed. An early return drops the half-filled request, so
  // make_vertical sees it only when every read has passed.
  VerticalRequest request;
  auto path = call.args.text("path");
  if (!path) return std::unexpected(path.error());
  // The text is moved out, so path must not be used below this line; the same holds for layout and
  // style.
  request.path = std::move(*path);
  auto layout = call.args.text("layout");
  if (!layout) return std::unexpected(layout.error());
  request.layout = std::move(*layout);
  auto captions = call.args.boolean("captions");
  if (!captions) return std::unexpected(captions.error());
  request.captions = *captions;
  // From here on the reads, emojis included, use the opt_ readers. Their inner values go into the
  // request without a default, which leaves the choice of one to make_vertical.
  auto style = call.args.opt_text("style");
  if (!style) return std::unexpected(style.error());
  request.style = std::move(*style);
  auto animated = call.args.opt_bool("animated");
  if (!animated) return std::unexpected(animated.error());
  request.animated = *animated;
  auto cam = call.args.opt_four_numbers("cam");
  if (!cam) return std::unexpected(cam.error());
  request.cam = *cam;
  auto punch = call.args.opt_bool("punch");
  if (!punch) return std::unexpected(punch.error());
  request.punch = *punch;
  auto emojis = call.args.opt_bool("emojis");
  if (!emojis) return std::unexpected(emojis.error());
  request.emojis = *emojis;
  // The render starts only now, so a bad last argument, such as emojis, costs no render work.
  auto result = make_vertical(call.state, request);
  if (!result) return std::unexpected(result.error());
  return write_vertical_result(*result);
}

// Takes the app instead of arguments from the page, and runs as a task, unlike the other music
// commands.
CommandResult cmd_music_pick(CommandCall& call) { return music_reply(music_pick(call.app)); }
// Loading has no error path here, so this command answers with music info unless something throws.
CommandResult cmd_music_get(CommandCall&) { return write_music_info(music_load()); }

CommandResult cmd_music_set(CommandCall& call) {
  auto volume = call.args.u32("volume");
  if (!volume) return std::unexpected(volume.error());
  // Read under the name "auto", which is a C++ keyword and so cannot name the variable.
  auto auto_on = call.args.boolean("auto");
  if (!auto_on) return std::unexpected(auto_on.error());
  return music_reply(music_set(*volume, *auto_on));
}

CommandResult cmd_music_clear(CommandCall&) { return music_reply(music_clear()); }
CommandResult cmd_brand_get(CommandCall&) { return write_brand(brand_load()); }

CommandResult cmd_brand_set(CommandCall& call) {
  // The brand arrives as one JSON value and is checked in two steps: first that the argument can
  // be read, then that read_brand accepts its content.
  auto value = call.args.value("brand");
  if (!value) return std::unexpected(value.error());
  auto wanted = read_brand(*value);
  // An error from read_brand knows nothing of the call, so invalid_args ties it to the argument
  // name before it is answered.
  if (!wanted) return std::unexpected(call.args.invalid_args("brand", wanted.error()));
  return brand_reply(brand_set(*wanted));
}

// The image comes as text and is passed on undecoded; the answer is the full brand, as for
// brand_set.
CommandResult cmd_brand_set_logo(CommandCall& call) {
  auto png = call.args.text("pngBase64");
  if (!png) return std::unexpected(png.error());
  return brand_reply(brand_set_logo(*png));
}

CommandResult cmd_brand_clear_logo(CommandCall&) { return brand_reply(brand_clear_logo()); }
// Answers null only after the download call has returned, which is why the table runs it as a task
// while captions_model_ready runs directly.
CommandResult cmd_download_captions_model(CommandCall& call) {
  auto done = download_captions_model(call.app, published_model_source());
  if (!done) return std::unexpected(done.error());
  return write_null_result();
}

CommandResult cmd_captions_model_ready(CommandCall&) { return write_bool_result(captions_model_ready()); }

}  // namespace kv
