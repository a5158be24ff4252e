#pragma once
// Re-encoding renders: the list of video encoders tried best first, the one
// remembered once it has worked in this run, and the render that walks the
// list. Any thread; render_with_encoder blocks until ffmpeg has ended, so
// never call it from the main thread.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/process.h"

namespace kv {

// The video encoders tried by every re-encoding render, best first.
struct VideoEncoder {
  std::string_view name;
  std::vector<std::string_view> args;
};
const std::vector<VideoEncoder>& encoder_list();
// The index of the first encoder that succeeded in this run, if any.
std::optional<std::size_t> preferred_encoder();
// Stores the index unless one is stored already (first writer wins).
void remember_encoder(std::size_t index);

// Why no encoder succeeded.
struct EncodeFailure {
  enum class Kind {
    NoEncoder,      // none was tried: text "no encoder"
    NotStarted,     // a run could not be started or its run options ended it:
                    // the system's text, or "ffmpeg stalled", "ffmpeg timed out"...
    EncoderFailed,  // every encoder tried exited with failure: the last one's
                    // name and the last line of its error output
  };
  Kind kind = Kind::NoEncoder;
  std::string text;
  std::string encoder;
};

// The argument list of one encoder's run.
using EncoderArgv = std::function<std::vector<std::string>(const VideoEncoder& encoder)>;

// Runs ffmpeg with each encoder's argument list, from the remembered encoder
// on, until one exits with success (then remembered). A run that cannot be
// started, or that the options end, ends the walk at once.
std::expected<void, EncodeFailure> encode_with_fallback(const EncoderArgv& argv_for, const RunOptions& options = {});

struct TimeRange {
  double start;
  double end;
};

// Re-encodes input (plus further inputs) through a filter graph whose video
// result is labelled [out], trying the encoders from the remembered one on.
// A run whose output stops growing for the stall limit is killed: "ffmpeg
// stalled".
std::expected<void, std::string> render_with_encoder(const std::filesystem::path& input,
                                                     const std::filesystem::path& output, std::string_view filter_graph,
                                                     const std::vector<std::filesystem::path>& further_inputs,
                                                     std::optional<TimeRange> range);

}  // namespace kv
