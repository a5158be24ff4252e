#pragma once
// The still of a video that is still being made: its ffmpeg is started while
// the video is encoded and waits on its standard input, and the finished file
// is handed to it there. Loading ffmpeg takes a good part of a still's time,
// and this way the render does not wait for it after its encode. The picture
// is make_thumbnail's, byte for byte (the same command, reading the bytes
// from a pipe instead of the file: the file must have its header in front,
// as "+faststart" puts it). One thread uses a PreparedStill; blocks only in
// write().
#include <filesystem>
#include <optional>

#include "engine/media/warm_ffmpeg.h"

namespace kv {

class PreparedStill {
 public:
  // Starts the still's ffmpeg for a picture at `still`; its output goes to a
  // hidden temporary name beside it until the picture is whole.
  explicit PreparedStill(const std::filesystem::path& still);
  PreparedStill(const PreparedStill&) = delete;
  PreparedStill& operator=(const PreparedStill&) = delete;
  ~PreparedStill();  // a run never handed its video is killed and reaped

  // Writes the still of the finished `video`: through the waiting ffmpeg, or
  // by make_thumbnail when that one could not start or gave no picture. The
  // still's path, or nothing (and no picture, old or new, left under its
  // name). Once only.
  std::optional<std::filesystem::path> write(const std::filesystem::path& video);

 private:
  std::filesystem::path still_;
  std::optional<MediaRun> run_;
};

}  // namespace kv
