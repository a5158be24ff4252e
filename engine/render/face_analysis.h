#pragma once
// Looking at a clip for faces: ffmpeg decodes grey frames four times a second
// at most 480 pixels wide, and OpenCV's frontal face detector (the compiled-in
// haarcascade_frontalface_alt2 model) finds the widest face in each, one
// frame in memory at a time. Blocks while ffmpeg runs: blocking jobs only.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/render/face_rules.h"
#include "engine/render/vertical_graph.h"

namespace kv {

// The faces in one 8-bit grey frame (x, y, width, height in pixels).
struct FaceBox {
  int x = 0, y = 0, width = 0, height = 0;
};

class FaceDetector {
 public:
  // Loads the compiled-in model. The error reads "face model: {}".
  static std::expected<FaceDetector, std::string> create();
  FaceDetector(FaceDetector&&) noexcept;
  FaceDetector& operator=(FaceDetector&&) noexcept;
  ~FaceDetector();
  // Scale step 1.25 (a pyramid of 0.8), at least 20 x 20 pixels, 3 neighbours.
  std::vector<FaceBox> detect(const std::uint8_t* grey, std::uint32_t width, std::uint32_t height);

 private:
  struct Impl;
  explicit FaceDetector(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The sample of one frame: the widest face (the later one among equals).
FaceSample face_sample(const std::vector<FaceBox>& faces, std::uint32_t width, std::uint32_t height);

// The analysis command line, the tool first.
std::vector<std::string> face_analysis_command(const std::filesystem::path& clip, AnalysisSize size);

// Samples of the whole clip (W x H its size). Errors: the tool's start error,
// the model's, "ffmpeg stalled" when no frame came for the stall limit.
std::expected<std::vector<FaceSample>, std::string> sample_faces(const std::filesystem::path& clip,
                                                                 std::uint32_t width, std::uint32_t height);

enum class VerticalLayout { Center, Blur, Face, Stacked };
// "center", "blur", "face", "stacked", compared exactly.
std::optional<VerticalLayout> parse_vertical_layout(std::string_view text);

// The framing a render uses. Never fails: any trouble gives "blur".
// `cam`: the stacked layout's camera box as fractions x, y, w, h.
Framing decide_framing(const std::filesystem::path& clip, VerticalLayout layout,
                       const std::optional<std::array<double, 4>>& cam);

}  // namespace kv
