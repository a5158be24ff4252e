#pragma once
// The ffmpeg filter graph and command line of a 9:16 render, assembled from
// fixed pieces that hold only our own numbers and labels: caption text reaches
// ffmpeg as our PNG files, and paths only as inputs after "-i". Pure
// functions; any thread.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/render/face_rules.h"
#include "engine/render/zoom.h"

namespace kv {

// The framing a render used, with what it needs.
struct Framing {
  enum class Kind { Center, Blur, Face, Facecam };
  Kind kind = Kind::Blur;
  std::vector<FaceKeyframe> keyframes;  // Face
  CameraBox box;                        // Facecam
};
// "center", "blur", "face", "facecam".
std::string_view framing_name(Framing::Kind kind);

// The crop's left edge as an ffmpeg expression in t: the follow path's
// offsets interpolated linearly between keyframes and held after the last,
// as a balanced tree of if() (depth log2 n, far below the parser's limit of
// 100 nested levels whatever the number of keyframes).
std::string face_offset_expression(const std::vector<FaceKeyframe>& keyframes);

// The first chain of the graph, from [0:v]: for center, blur and face it ends
// in [b0] and then goes through the zoom stage to [v0]; for facecam the game
// part gets the zoom and the chain ends in [v0]. Crops never ask for more than
// the source has, so portrait sources work with every framing.
std::string framing_chain(const Framing& framing, const ZoomWindow& zoom);

// One phrase caption: shown from start to end.
struct PhraseCaption {
  double start = 0;
  double end = 0;
  std::filesystem::path png;
};

struct VerticalInputs {
  std::vector<PhraseCaption> phrases;                // inputs 1..n, one overlay each
  std::optional<std::filesystem::path> word_frames;  // the timing list of animated captions: input 1
  bool centered = false;                             // captions at the frame's middle, else at 68 % of its height
  std::optional<std::filesystem::path> logo;         // the next input
  double logo_height = 0.08;                         // fraction of the frame height
};

struct VerticalGraph {
  std::string graph;
  std::string output_label;  // "[v3]"
};
VerticalGraph vertical_graph(const Framing& framing, const ZoomWindow& zoom, const VerticalInputs& inputs);

// The logo's height in rows: logo_height x 1920 rounded (halves away from
// zero), lowest bit cleared.
int logo_rows(double logo_height);

// The encode's whole command line for one encoder, the tool first.
std::vector<std::string> vertical_encode_command(const std::filesystem::path& clip, const VerticalInputs& inputs,
                                                 const VerticalGraph& graph, std::string_view encoder,
                                                 const std::vector<std::string_view>& encoder_args,
                                                 const std::filesystem::path& output);

}  // namespace kv
