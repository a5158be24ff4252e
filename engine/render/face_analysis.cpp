/*
 * Decides how a clip is framed by looking for faces in it. decide_framing probes the clip's size,
 * tries a camera box it was given, and otherwise calls sample_faces, which starts ffmpeg, reads
 * raw grey frames from its pipe and reduces each to one FaceSample through FaceDetector and
 * face_sample. The samples then go to auto_camera_box or face_track, and blur is the answer when
 * neither yields a result.
 */
#include "engine/render/face_analysis.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>

#include <poll.h>
#include <unistd.h>

#include <fmt/format.h>
#include <opencv2/core.hpp>
#include <opencv2/core/persistence.hpp>
#include <opencv2/objdetect.hpp>

#include "engine/base/process.h"
#include "engine/media/probe.h"
#include "engine/media/tool_lookup.h"
#include "engine/render/embedded_data.h"

namespace kv {

// Keeps the OpenCV headers out of face_analysis.h.
struct FaceDetector::Impl {
  cv::CascadeClassifier classifier;
};

FaceDetector::FaceDetector(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// The move operations and the destructor are defined here because unique_ptr needs the complete
// Impl to delete it.
FaceDetector::FaceDetector(FaceDetector&&) noexcept = default;
FaceDetector& FaceDetector::operator=(FaceDetector&&) noexcept = default;
FaceDetector::~FaceDetector() = default;

std::expected<FaceDetector, std::string> FaceDetector::create() {
  auto impl = std::make_unique<Impl>();
  try {
    // With MEMORY the string is taken as the XML document itself, not as a file name.
    cv::FileStorage storage(std::string(face_cascade_xml()), cv::FileStorage::READ | cv::FileStorage::MEMORY);
    if (!storage.isOpened() || !impl->classifier.read(storage.getFirstTopLevelNode()) || impl->classifier.empty())
      return std::unexpected("face model: the model could not be read");
  } catch (const cv::Exception& e) {
    // OpenCV reports malformed input by throwing; callers get it as an ordinary error value.
    return std::unexpected(fmt::format("face model: {}", e.what()));
  }
  return FaceDetector(std::move(impl));
}

std::vector<FaceBox> FaceDetector::detect(const std::uint8_t* grey, std::uint32_t width, std::uint32_t height) {
  // Wraps the caller's buffer without a copy, so the buffer must outlive the call and its rows
  // must be packed without padding. The cast is there because the constructor takes a non-const
  // pointer; the detector only reads the frame.
  const cv::Mat frame(static_cast<int>(height), static_cast<int>(width), CV_8UC1, const_cast<std::uint8_t*>(grey));
  std::vector<cv::Rect> found;
  impl_->classifier.detectMultiScale(frame, found, 1.25, 3, 0, cv::Size(20, 20));
  std::vector<FaceBox> out;
  for (const cv::Rect& r : found) out.push_back({r.x, r.y, r.width, r.height});
  return out;
}

FaceSample face_sample(const std::vector<FaceBox>& faces, std::uint32_t width, std::uint32_t height) {
  const FaceBox* widest = nullptr;
  for (const FaceBox& f : faces)
    if (!widest || f.width >= widest->width) widest = &f;
  if (!widest) return {};
  // Fractions of the frame, so they hold for the full-size clip as well. A face at x = 100, 40
  // wide, in a 480-wide frame has its centre at 120 / 480 = 0.25 and a size of 0.083.
  return FaceSample{true, (widest->x + widest->width / 2.0) / width, static_cast<double>(widest->width) / width,
                    (widest->y + widest->height / 2.0) / height};
}

std::vector<std::string> face_analysis_command(const std::filesystem::path& clip, AnalysisSize size) {
  // The rate of 4 frames a second is tied to the 0.25 s step in face_track; change both together.
  // Grey raw video has one byte a pixel, which sample_faces relies on to cut the stream into
  // frames.
  return make_argv({tool_path("ffmpeg").native(), "-hide_banner", "-loglevel", "error", "-nostdin", "-i",
                    clip.native(), "-an", "-vf",
                    fmt::format("fps={},scale={}:{},format=gray", 4, size.width, size.height), "-f", "rawvideo",
                    "-"});
}

std::expected<std::vector<FaceSample>, std::string> sample_faces(const std::filesystem::path& clip,
                                                                 std::uint32_t width, std::uint32_t height) {
  const AnalysisSize size = analysis_size(width, height);
  SpawnOptions options;
  options.out = Stdio::Pipe;
  // Nobody reads ffmpeg's messages here, and an unread pipe could fill up and block it.
  options.err = Stdio::Null;
  auto child = Child::spawn(face_analysis_command(clip, size), options);
  if (!child) return std::unexpected(child.error());
  auto detector = FaceDetector::create();
  if (!detector) return std::unexpected(detector.error());  // the child is killed and reaped

  // Frames come as ffmpeg decodes them; while none comes for the stall limit
  // (an input that never ends, a tool that hangs) the analysis is given up.
  // The time spent detecting between reads does not count.
  const std::chrono::milliseconds limit = child_stall_limit();
  // poll takes an int, so a longer limit is cut to the largest one.
  const int poll_ms = static_cast<int>(std::min<std::int64_t>(limit.count(), INT_MAX));
  std::vector<FaceSample> samples;
  const std::size_t frame_bytes = static_cast<std::size_t>(size.width) * size.height;
  std::vector<std::uint8_t> frame(frame_bytes);
  std::size_t filled = 0;
  for (;;) {
    pollfd ready{child->stdout_fd(), POLLIN, 0};
    const int polled = ::poll(&ready, 1, poll_ms);
    if (polled < 0 && errno == EINTR) continue;
    if (polled == 0) {
      child->kill();
      child->wait();
      return std::unexpected("ffmpeg stalled");
    }
    // A read can return any part of a frame: 480 x 270 is 129600 bytes and may take several.
    // Asking only for what is still lacking keeps the read inside the buffer and out of the next
    // frame.
    const ssize_t got = polled < 0 ? -1 : ::read(child->stdout_fd(), frame.data() + filled, frame_bytes - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // end of stream or a read error; a partial frame is dropped
    filled += static_cast<std::size_t>(got);
    if (filled < frame_bytes) continue;
    samples.push_back(face_sample(detector->detect(frame.data(), size.width, size.height), size.width, size.height));
    filled = 0;
  }
  // The picture is over: ffmpeg has only to exit, and is killed if it does not.
  ChildDeadlineWatch exit_watch(*child, limit);
  child->wait();
  return samples;
}

std::optional<VerticalLayout> parse_vertical_layout(std::string_view text) {
  if (text == "center") return VerticalLayout::Center;
  if (text == "blur") return VerticalLayout::Blur;
  if (text == "face") return VerticalLayout::Face;
  if (text == "stacked") return VerticalLayout::Stacked;
  return std::nullopt;
}

Framing decide_framing(const std::filesystem::path& clip, VerticalLayout layout,
                       const std::optional<std::array<double, 4>>& cam) {
  if (layout == VerticalLayout::Center) return Framing{Framing::Kind::Center, {}, {}};
  const Framing blur{Framing::Kind::Blur, {}, {}};
  if (layout == VerticalLayout::Blur) return blur;
  // Center and Blur are settled above without starting any tool.
  auto size = probe_size(clip);
  if (!size) return blur;
  const auto [width, height] = *size;
  if (layout == VerticalLayout::Stacked && cam) {
    // A camera box that is refused is not an error: the stacked layout goes on to look for the
    // camera itself.
    if (auto box = camera_box_from_fractions(*cam, width, height)) return Framing{Framing::Kind::Facecam, {}, *box};
  }
  // A frame under 2 pixels either way gives nothing to analyse.
  if (width < 2 || height < 2) return blur;
  auto samples = sample_faces(clip, width, height);
  if (!samples) return blur;
  if (layout == VerticalLayout::Stacked) {
    // If no steady camera picture is found, the stacked layout falls through to face tracking.
    if (auto box = auto_camera_box(*samples, width, height)) return Framing{Framing::Kind::Facecam, {}, *box};
  }
  if (auto keyframes = face_track(*samples, width, height)) return Framing{Framing::Kind::Face, std::move(*keyframes), {}};
  return blur;
}

}  // namespace kv
