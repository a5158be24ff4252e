#include "engine/render/vertical_graph.h"

#include <cmath>

#include <fmt/format.h>

#include "engine/base/process.h"
#include "engine/media/tool_lookup.h"

namespace kv {

namespace {

// Source-sized crops: 9:16 (or the game band's 1080:1220) of the full height
// for landscape frames, of the full width for narrower ones.
constexpr std::string_view kPortraitCrop = "'min(iw,ih*9/16)':'min(ih,iw*16/9)'";
constexpr std::string_view kGameCrop = "'min(iw,ih*1080/1220)':'min(ih,iw*1220/1080)'";

// Segment i of the path (1..n), for t from t(i-1) to ti; leaf n + 1 holds
// the last offset.
std::string path_leaf(const std::vector<FaceKeyframe>& k, std::size_t i) {
  if (i == k.size()) return fmt::format("{:.4f}", k.back().offset);
  const FaceKeyframe& a = k[i - 1];
  const FaceKeyframe& b = k[i];
  return fmt::format("{:.4f}+{:.4f}*(t-{:.3f})/{:.3f}", a.offset, b.offset - a.offset, a.t, b.t - a.t);
}

// The leaves lo..hi: leaf m applies while t < tm.
std::string path_node(const std::vector<FaceKeyframe>& k, std::size_t lo, std::size_t hi) {
  if (lo == hi) return path_leaf(k, lo);
  const std::size_t m = (lo + hi) / 2;
  return fmt::format("if(lt(t,{:.3f}),{},{})", k[m].t, path_node(k, lo, m), path_node(k, m + 1, hi));
}

}  // namespace

std::string_view framing_name(Framing::Kind kind) {
  switch (kind) {
    case Framing::Kind::Center:
      return "center";
    case Framing::Kind::Blur:
      return "blur";
    case Framing::Kind::Face:
      return "face";
    case Framing::Kind::Facecam:
      return "facecam";
  }
  return "blur";
}

std::string face_offset_expression(const std::vector<FaceKeyframe>& keyframes) {
  if (keyframes.empty()) return "";
  return path_node(keyframes, 1, keyframes.size());
}

std::string framing_chain(const Framing& framing, const ZoomWindow& zoom) {
  switch (framing.kind) {
    case Framing::Kind::Center:
      return apply_zoom_punch(
          zoom, fmt::format("[0:v]crop={},scale=1080:1920:flags=lanczos,setsar=1[b0]", kPortraitCrop));
    case Framing::Kind::Blur:
      // One slice thread for the blur of the small picture: the same frames,
      // without the cost of spreading a 270 x 480 blur over many threads.
      return apply_zoom_punch(zoom,
                              "[0:v]split=2[a][b];[a]scale=270:480:force_original_aspect_ratio=increase,crop=270:480,"
                              "gblur=sigma=12:threads=1,scale=1080:1920[bg];[b]scale=1080:-2:flags=lanczos[fg];"
                              "[bg][fg]overlay=(W-w)/2:(H-h)/2,setsar=1[b0]");
    case Framing::Kind::Face: {
      const std::string x = framing.keyframes.empty()
                                ? std::string("(iw-ow)/2")
                                : fmt::format("(iw-ow)*({})", face_offset_expression(framing.keyframes));
      return apply_zoom_punch(
          zoom, fmt::format("[0:v]crop={}:x='{}':y=0,scale=1080:1920:flags=lanczos,setsar=1[b0]", kPortraitCrop, x));
    }
    case Framing::Kind::Facecam: {
      const std::string bottom = zoom.on ? zoom_stage("g0", 1080, 1220, "bottom", zoom) : "[g0]null[bottom]";
      const CameraBox& b = framing.box;
      return fmt::format(
          "[0:v]split=2[cam][game];[cam]crop={}:{}:{}:{},scale=1080:{}:flags=lanczos[top];"
          "[game]crop={},scale=1080:{}:flags=lanczos[g0];{};[top][bottom]vstack=2,setsar=1[v0]",
          b.width, b.height, b.x, b.y, 700, kGameCrop, 1220, bottom);
    }
  }
  return "";
}

int logo_rows(double logo_height) { return static_cast<int>(std::lround(logo_height * 1920)) & ~1; }

VerticalGraph vertical_graph(const Framing& framing, const ZoomWindow& zoom, const VerticalInputs& inputs) {
  std::string graph = framing_chain(framing, zoom);
  const std::string_view y = inputs.centered ? "(H-h)/2" : "H*0.68";
  // The captions and the logo are blended on one thread each: they cover a
  // band or a corner of the frame, and spreading that over a thread per core
  // cost more than the blend, every frame (most of all on a busy machine,
  // where the frame waits for the last thread to be scheduled). The same
  // pixels either way.
  std::size_t label = 0;
  if (inputs.word_frames) {
    graph += fmt::format(";[v0][1:v]overlay=(W-w)/2:{}:eof_action=pass:threads=1[v1]", y);
    label = 1;
  } else {
    for (const PhraseCaption& caption : inputs.phrases) {
      graph += fmt::format(";[v{}][{}:v]overlay=(W-w)/2:{}:threads=1:enable='between(t,{:.3f},{:.3f})'[v{}]", label,
                           label + 1, y, caption.start, caption.end, label + 1);
      ++label;
    }
  }
  if (inputs.logo) {
    graph += fmt::format(";[{}:v]scale=-2:{}:flags=lanczos[logo];[v{}][logo]overlay=W-w-W*0.04:H*0.05:threads=1[v{}]",
                         label + 1, logo_rows(inputs.logo_height), label, label + 1);
    ++label;
  }
  return {std::move(graph), fmt::format("[v{}]", label)};
}

std::vector<std::string> vertical_encode_command(const std::filesystem::path& clip, const VerticalInputs& inputs,
                                                 const VerticalGraph& graph, std::string_view encoder,
                                                 const std::vector<std::string_view>& encoder_args,
                                                 const std::filesystem::path& output) {
  std::vector<std::string> argv =
      make_argv({tool_path("ffmpeg").native(), "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-i",
                 clip.native()});
  if (inputs.word_frames) {
    argv.insert(argv.end(), {"-f", "concat", "-safe", "0", "-i", inputs.word_frames->native()});
  } else {
    for (const PhraseCaption& caption : inputs.phrases) argv.insert(argv.end(), {"-i", caption.png.native()});
  }
  if (inputs.logo) argv.insert(argv.end(), {"-i", inputs.logo->native()});
  argv.insert(argv.end(), {"-filter_complex", graph.graph, "-map", graph.output_label, "-map", "0:a?", "-c:v",
                           std::string(encoder)});
  argv.insert(argv.end(), encoder_args.begin(), encoder_args.end());
  argv.insert(argv.end(), {"-pix_fmt", "yuv420p", "-c:a", "copy", "-movflags", "+faststart", output.native()});
  return argv;
}

}  // namespace kv
