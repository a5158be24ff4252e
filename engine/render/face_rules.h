#pragma once
// The rules that turn face samples (four a second) into a framing: the
// webcam box of the stacked layout and the smoothed path that a 9:16 crop
// follows. Pure functions; any thread.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace kv {

// One analysed frame (sample i stands for i x 0.25 s). Fractions of the
// analysis frame: centre x, face width, centre y.
struct FaceSample {
  bool present = false;
  double cx = 0;
  double size = 0;
  double cy = 0;
};

// A crop of the source frame in pixels, all even.
struct CameraBox {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const CameraBox&) const = default;
};

// A point of the follow path: the crop's left edge as a fraction of the free
// width (0 left, 1 right) from time t on.
struct FaceKeyframe {
  double t = 0;
  double offset = 0;
};

// The size the analysis decodes at: at most 480 wide, even, same shape.
struct AnalysisSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
AnalysisSize analysis_size(std::uint32_t source_width, std::uint32_t source_height);

// A camera box given as fractions x, y, w, h of the source frame, in pixels;
// nothing when it is not valid (each a finite number in 0..1, y + h and
// x + w at most 1.001, w and h at least 0.02).
std::optional<CameraBox> camera_box_from_fractions(const std::array<double, 4>& box, std::uint32_t width,
                                                   std::uint32_t height);

// A small, off-centre, steady face in at least 30 % of the samples: a box of
// the stacked layout's 1080:700 shape around it.
std::optional<CameraBox> auto_camera_box(const std::vector<FaceSample>& samples, std::uint32_t width,
                                         std::uint32_t height);

// The follow path of a 9:16 crop (at most 120 keyframes plus the last), or
// nothing when the source is already that narrow or the face is too rare,
// too small, or small and near an edge.
std::optional<std::vector<FaceKeyframe>> face_track(const std::vector<FaceSample>& samples, std::uint32_t width,
                                                    std::uint32_t height);

}  // namespace kv
