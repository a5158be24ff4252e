// Face rules on synthetic samples: analysis size, the given camera box, the
// webcam rule and the follow path.
#include "engine/render/face_rules.h"

#include <cmath>

#include <gtest/gtest.h>

#include "engine/render/face_analysis.h"

namespace kv {
namespace {

FaceSample face(double cx, double size, double cy = 0.5) { return {true, cx, size, cy}; }

// n samples of which the first `with_face` hold the face, the rest none.
std::vector<FaceSample> samples(std::size_t n, std::size_t with_face, FaceSample f) {
  std::vector<FaceSample> out(n);
  for (std::size_t i = 0; i < with_face; ++i) out[i] = f;
  return out;
}

TEST(FaceRules, AnalysisSize) {
  const struct {
    std::uint32_t w, h, aw, ah;
  } cases[] = {
      {1280, 720, 480, 270}, {1920, 1080, 480, 270}, {400, 300, 400, 300}, {401, 301, 400, 300},
      {1080, 1920, 480, 852}, {479, 3, 478, 2}, {3000, 2, 480, 2}, {1, 1, 0, 2},
  };
  for (const auto& c : cases) {
    const auto size = analysis_size(c.w, c.h);
    EXPECT_EQ(size.width, c.aw) << c.w << "x" << c.h;
    EXPECT_EQ(size.height, c.ah) << c.w << "x" << c.h;
  }
}

TEST(FaceRules, GivenCameraBoxes) {
  using Box = std::optional<CameraBox>;
  const struct {
    std::array<double, 4> fractions;
    Box box;
  } cases[] = {
      {{0.7, 0, 0.3, 0.25}, CameraBox{1344, 0, 576, 270}},
      {{0.0, 0.0, 1.0, 1.0}, CameraBox{0, 0, 1920, 1080}},
      {{0.5, 0.5, 0.0011, 0.02}, std::nullopt},       // too narrow
      {{0.5, 0.5, 0.01, 0.5}, std::nullopt},
      {{0.71, 0, 0.3, 0.25}, std::nullopt},           // x + w = 1.01
      {{0.7005, 0, 0.3, 0.25}, CameraBox{1344, 0, 576, 270}},  // within the 0.001 allowance
      {{-0.1, 0, 0.3, 0.3}, std::nullopt},
      {{0.1, 0, 0.3, NAN}, std::nullopt},
      {{0.1, 0, INFINITY, 0.3}, std::nullopt},
      {{0.0001, 0.0001, 0.02, 0.02}, CameraBox{0, 0, 38, 20}},
  };
  for (const auto& c : cases) {
    const auto got = camera_box_from_fractions(c.fractions, 1920, 1080);
    EXPECT_EQ(got, c.box) << c.fractions[0] << " " << c.fractions[1] << " " << c.fractions[2] << " "
                          << c.fractions[3];
  }
  // The smallest box is never under 2 pixels.
  EXPECT_EQ(camera_box_from_fractions({0, 0, 0.02, 0.02}, 50, 50), (CameraBox{0, 0, 2, 2}));
}

TEST(FaceRules, WebcamBox) {
  // A small face top right, steady, in 90 % of the frames.
  const auto webcam = samples(100, 90, face(0.85, 0.05, 0.15));
  const auto box = auto_camera_box(webcam, 1920, 1080);
  ASSERT_TRUE(box);
  // w = 3.4 x 0.05 x 1920 = 326.4, h = w / (1080/700) = 211.5..., x, y around the face.
  EXPECT_EQ(box->width, 326u);
  EXPECT_EQ(box->height, 210u);
  EXPECT_EQ(box->x, 1468u);
  EXPECT_EQ(box->y, 72u);
  EXPECT_EQ(box->width % 2 + box->height % 2 + box->x % 2 + box->y % 2, 0u);

  EXPECT_FALSE(auto_camera_box(samples(100, 20, face(0.85, 0.05, 0.15)), 1920, 1080));  // too rare
  EXPECT_TRUE(auto_camera_box(samples(100, 30, face(0.85, 0.05, 0.15)), 1920, 1080));   // exactly 30 %
  EXPECT_FALSE(auto_camera_box(samples(100, 90, face(0.85, 0.2, 0.15)), 1920, 1080));   // too big
  EXPECT_FALSE(auto_camera_box(samples(100, 90, face(0.85, 0.02, 0.15)), 1920, 1080));  // too small
  EXPECT_FALSE(auto_camera_box(samples(100, 90, face(0.6, 0.05, 0.6)), 1920, 1080));    // near the centre
  EXPECT_FALSE(auto_camera_box({}, 1920, 1080));
  // Not steady: half the faces elsewhere.
  auto wandering = samples(100, 90, face(0.85, 0.05, 0.15));
  for (std::size_t i = 0; i < 45; ++i) wandering[i].cx = 0.1;
  EXPECT_FALSE(auto_camera_box(wandering, 1920, 1080));
  // The box stays inside the frame at a corner.
  const auto corner = auto_camera_box(samples(10, 10, face(0.99, 0.15, 0.99)), 640, 360);
  ASSERT_TRUE(corner);
  EXPECT_LE(corner->x + corner->width, 640u);
  EXPECT_LE(corner->y + corner->height, 360u);
}

TEST(FaceRules, FollowPathRefusals) {
  const auto centred = samples(40, 40, face(0.5, 0.2));
  EXPECT_TRUE(face_track(centred, 1920, 1080));
  EXPECT_FALSE(face_track(centred, 1080, 1920));  // already 9:16 or narrower
  EXPECT_FALSE(face_track(centred, 607, 1080));
  EXPECT_FALSE(face_track(samples(40, 11, face(0.5, 0.2)), 1920, 1080));  // under 30 %
  EXPECT_FALSE(face_track(samples(40, 40, face(0.5, 0.07)), 1920, 1080));  // too small
  EXPECT_FALSE(face_track(samples(40, 40, face(0.9, 0.1)), 1920, 1080));   // small near an edge
  EXPECT_TRUE(face_track(samples(40, 40, face(0.9, 0.15)), 1920, 1080));   // big enough near an edge
  EXPECT_TRUE(face_track(samples(40, 40, face(0.8, 0.1)), 1920, 1080));    // 0.8 is not outside
  EXPECT_FALSE(face_track({}, 1920, 1080));
}

TEST(FaceRules, FollowPathDeadZoneAndEasing) {
  const double a = (1080 * 9.0 / 16.0) / 1920;
  const auto offset_of = [&](double e) { return std::clamp((e - a / 2) / (1 - a), 0.0, 1.0); };
  // A jump from 0.5 to 0.7, held: the five-sample median follows at sample 5;
  // the gap (more than 0.05) starts the crop, which closes 35 % of it per
  // sample and stops once within 0.01.
  std::vector<FaceSample> jump;
  for (int i = 0; i < 20; ++i) jump.push_back(face(i < 5 ? 0.5 : 0.7, 0.2));
  const double eased[] = {0.5,         0.5,          0.5,          0.5,          0.5,
                          0.57,        0.6155,       0.645075,     0.66429875,   0.6767941875,
                          0.6849162219, 0.6901955442, 0.6901955442, 0.6901955442, 0.6901955442};
  const auto path = face_track(jump, 1920, 1080);
  ASSERT_TRUE(path);
  for (std::size_t i = 0; i < std::size(eased); ++i) EXPECT_NEAR((*path)[i].offset, offset_of(eased[i]), 1e-9) << i;
  EXPECT_NEAR(path->back().offset, offset_of(0.6901955442), 1e-9);

  // A face that moves by 0.03 never moves the crop.
  std::vector<FaceSample> drift;
  for (int i = 0; i < 20; ++i) drift.push_back(face(i < 10 ? 0.5 : 0.53, 0.2));
  const auto still = face_track(drift, 1920, 1080);
  ASSERT_TRUE(still);
  for (const auto& k : *still) EXPECT_DOUBLE_EQ(k.offset, offset_of(0.5));
  // Before the first face the path holds the first face's place.
  std::vector<FaceSample> late(20);
  for (int i = 8; i < 20; ++i) late[i] = face(0.3, 0.2);
  const auto held = face_track(late, 1920, 1080);
  ASSERT_TRUE(held);
  for (const auto& k : *held) EXPECT_DOUBLE_EQ(k.offset, offset_of(0.3));
  // Offsets stay within 0..1 for a face at the very edge.
  const auto edge = face_track(samples(8, 8, face(0.99, 0.3)), 1920, 1080);
  ASSERT_TRUE(edge);
  for (const auto& k : *edge) EXPECT_DOUBLE_EQ(k.offset, 1.0);
}

TEST(FaceRules, LongPathsAreThinnedToAbout120Keyframes) {
  const struct {
    std::size_t samples, keyframes;
    double last_t;
  } cases[] = {{120, 120, 29.75}, {121, 61, 30.0}, {240, 121, 59.75}, {241, 81, 60.0}, {480, 121, 119.75}};
  for (const auto& c : cases) {
    const auto path = face_track(samples(c.samples, c.samples, face(0.5, 0.2)), 1920, 1080);
    ASSERT_TRUE(path);
    EXPECT_EQ(path->size(), c.keyframes) << c.samples;
    EXPECT_DOUBLE_EQ(path->back().t, c.last_t) << c.samples;
    EXPECT_DOUBLE_EQ(path->front().t, 0.0);
  }
}

TEST(FaceRules, WidestFaceOfAFrame) {
  const auto sample = face_sample({{10, 20, 40, 40}, {200, 100, 60, 60}, {300, 10, 60, 50}}, 480, 270);
  EXPECT_TRUE(sample.present);
  EXPECT_DOUBLE_EQ(sample.cx, 330.0 / 480);  // the later of the two widest
  EXPECT_DOUBLE_EQ(sample.size, 60.0 / 480);
  EXPECT_DOUBLE_EQ(sample.cy, 35.0 / 270);
  EXPECT_FALSE(face_sample({}, 480, 270).present);
}

TEST(FaceRules, LayoutNames) {
  EXPECT_EQ(parse_vertical_layout("stacked"), VerticalLayout::Stacked);
  EXPECT_EQ(parse_vertical_layout("center"), VerticalLayout::Center);
  EXPECT_EQ(parse_vertical_layout("blur"), VerticalLayout::Blur);
  EXPECT_EQ(parse_vertical_layout("face"), VerticalLayout::Face);
  for (const char* text : {"Stacked", "split", "", " face", "facecam"}) EXPECT_FALSE(parse_vertical_layout(text));
}

}  // namespace
}  // namespace kv
