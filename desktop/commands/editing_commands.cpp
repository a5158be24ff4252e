#include "desktop/commands/editing_commands.h"

// Clip editing commands. Bodies still to come read their arguments and answer
// kNotAvailableYet.
#include "desktop/editing/brand_store.h"
#include "desktop/editing/speech_model.h"
#include "desktop/json_forms.h"

namespace kv {

namespace {

CommandResult brand_reply(const std::expected<Brand, std::string>& brand) {
  if (!brand) return std::unexpected(brand.error());
  return write_brand(*brand);
}

}  // namespace

CommandResult cmd_reveal_clip(CommandCall& call) { return not_available_yet(call.args.text("path")); }
CommandResult cmd_export_clip(CommandCall& call) { return not_available_yet(call.args.text("path")); }
CommandResult cmd_delete_clip(CommandCall& call) { return not_available_yet(call.args.text("path")); }

CommandResult cmd_make_montage(CommandCall& call) {
  auto paths = call.args.text_list("paths");
  if (!paths) return std::unexpected(paths.error());
  return not_available_yet(call.args.f64("seconds"));
}

CommandResult cmd_apply_brand(CommandCall& call) { return not_available_yet(call.args.text("path")); }
CommandResult cmd_add_music(CommandCall& call) { return not_available_yet(call.args.text("path")); }

CommandResult cmd_suggest_copy(CommandCall& call) {
  auto path = call.args.text("path");
  if (!path) return std::unexpected(path.error());
  auto platform = call.args.text("platform");
  if (!platform) return std::unexpected(platform.error());
  auto source = call.args.text("source");
  if (!source) return std::unexpected(source.error());
  return not_available_yet(call.args.opt_text("highlight"));
}

CommandResult cmd_make_vertical(CommandCall& call) {
  auto path = call.args.text("path");
  if (!path) return std::unexpected(path.error());
  auto layout = call.args.text("layout");
  if (!layout) return std::unexpected(layout.error());
  auto captions = call.args.boolean("captions");
  if (!captions) return std::unexpected(captions.error());
  auto style = call.args.opt_text("style");
  if (!style) return std::unexpected(style.error());
  auto animated = call.args.opt_bool("animated");
  if (!animated) return std::unexpected(animated.error());
  auto cam = call.args.opt_four_numbers("cam");
  if (!cam) return std::unexpected(cam.error());
  auto punch = call.args.opt_bool("punch");
  if (!punch) return std::unexpected(punch.error());
  return not_available_yet(call.args.opt_bool("emojis"));
}

CommandResult cmd_music_pick(CommandCall&) { return not_available_yet(); }
CommandResult cmd_music_get(CommandCall&) { return not_available_yet(); }

CommandResult cmd_music_set(CommandCall& call) {
  auto volume = call.args.u32("volume");
  if (!volume) return std::unexpected(volume.error());
  return not_available_yet(call.args.boolean("auto"));
}

CommandResult cmd_music_clear(CommandCall&) { return not_available_yet(); }
CommandResult cmd_brand_get(CommandCall&) { return write_brand(brand_load()); }

CommandResult cmd_brand_set(CommandCall& call) {
  auto value = call.args.value("brand");
  if (!value) return std::unexpected(value.error());
  auto wanted = read_brand(*value);
  if (!wanted) return std::unexpected(call.args.invalid_args("brand", wanted.error()));
  return brand_reply(brand_set(*wanted));
}

CommandResult cmd_brand_set_logo(CommandCall& call) {
  auto png = call.args.text("pngBase64");
  if (!png) return std::unexpected(png.error());
  return brand_reply(brand_set_logo(*png));
}

CommandResult cmd_brand_clear_logo(CommandCall&) { return brand_reply(brand_clear_logo()); }
CommandResult cmd_download_captions_model(CommandCall& call) {
  auto done = download_captions_model(call.app, published_model_source());
  if (!done) return std::unexpected(done.error());
  return write_null_result();
}

CommandResult cmd_captions_model_ready(CommandCall&) { return write_bool_result(captions_model_ready()); }

}  // namespace kv
