/*
 * Renders by running ffmpeg with one encoder after another until a run succeeds. The index of the
 * first success is kept for the whole process and shared by all threads, so later renders start
 * there. The render supplies a function that builds the arguments for a given encoder, and turns
 * the failure that comes back into one line of text.
 */
#include "engine/media/encode.h"

#include <atomic>
#include <cstdint>
#include <system_error>

#include <fmt/format.h>

#include "engine/base/files.h"
#include "engine/base/process.h"
#include "engine/base/text.h"
#include "engine/base/utf8.h"
#include "engine/media/tool_lookup.h"

namespace fs = std::filesystem;

namespace kv {

namespace {

// An index into encoder_list(), or -1 while no encoder has succeeded.
std::atomic<int> remembered_encoder{-1};

}  // namespace

const std::vector<VideoEncoder>& encoder_list() {
  static const std::vector<VideoEncoder> encoders = {
      {"h264_videotoolbox", {"-b:v", "10M", "-profile:v", "high"}},
      {"libx264", {"-preset", "veryfast", "-crf", "20"}},
  };
  return encoders;
}

std::optional<std::size_t> preferred_encoder() {
  const int index = remembered_encoder.load();
  if (index < 0) return std::nullopt;
  return static_cast<std::size_t>(index);
}

void remember_encoder(std::size_t index) {
  int empty = -1;
  // The exchange happens only while the value is still -1, so of two renders finishing together
  // one sets it and the other changes nothing.
  remembered_encoder.compare_exchange_strong(empty, static_cast<int>(index));
}

std::expected<void, EncodeFailure> encode_with_fallback(const EncoderArgv& argv_for, const RunOptions& options) {
  EncodeFailure failure{EncodeFailure::Kind::NoEncoder, "no encoder", ""};
  const auto& encoders = encoder_list();
  // With 1 remembered the walk starts at libx264 and does not go back to entry 0. With 0
  // remembered a failed run still moves on to 1, but a success there leaves the stored 0.
  for (std::size_t index = preferred_encoder().value_or(0); index < encoders.size(); ++index) {
    auto result = run(argv_for(encoders[index]), options);
    if (!result)
      return std::unexpected(
          EncodeFailure{EncodeFailure::Kind::NotStarted, run_error_text("ffmpeg", result.error()), ""});
    if (result->status.success()) {
      remember_encoder(index);
      return {};
    }
    // Each failure replaces the one before, so the caller hears of the last encoder tried.
    failure = EncodeFailure{EncodeFailure::Kind::EncoderFailed, lossy_utf8(last_line(result->err)),
                            std::string(encoders[index].name)};
  }
  return std::unexpected(failure);
}

std::expected<void, std::string> render_with_encoder(const fs::path& input, const fs::path& output,
                                                     std::string_view filter_graph,
                                                     const std::vector<fs::path>& further_inputs,
                                                     std::optional<TimeRange> range) {
  const EncoderArgv argv_for = [&](const VideoEncoder& encoder) {
    // The -y matters for the second encoder too: it must overwrite what a failed first run left at
    // the same output path.
    std::vector<std::string> argv =
        make_argv({tool_path("ffmpeg").native(), "-hide_banner", "-loglevel", "error", "-nostdin", "-y"});
    if (range) {
      // Placed before the first -i, the range cuts that input only; the further inputs are read
      // from their start. Times carry three decimals, so 1.5 becomes "1.500".
      argv.insert(argv.end(), {"-ss", fmt::format("{:.3f}", range->start), "-to", fmt::format("{:.3f}", range->end)});
    }
    argv.insert(argv.end(), {"-i", input.native()});
    for (const auto& further : further_inputs) argv.insert(argv.end(), {"-i", further.native()});
    // The question mark makes the sound optional: an input without an audio stream still renders.
    argv.insert(argv.end(), {"-filter_complex", std::string(filter_graph), "-map", "[out]", "-map", "0:a?", "-c:v",
                             std::string(encoder.name)});
    // ffmpeg applies options to the output named after them, so these must come before the output
    // path.
    argv.insert(argv.end(), encoder.args.begin(), encoder.args.end());
    argv.insert(argv.end(), {"-c:a", "aac", "-b:a", "160k", "-movflags", "+faststart", output.native()});
    return argv;
  };
  RunOptions options;
  options.stall = output_file_watch(output);
  auto encoded = encode_with_fallback(argv_for, options);
  if (encoded) return {};
  const EncodeFailure& failure = encoded.error();
  // A child that could not be started says so at once; otherwise every
  // encoder tried has failed and its partial output goes.
  if (failure.kind == EncodeFailure::Kind::NotStarted) return std::unexpected(failure.text);
  std::error_code ec;
  // The error code overload does not throw, and its result is ignored: the encoder's failure is
  // what gets reported.
  fs::remove(output, ec);
  if (failure.kind == EncodeFailure::Kind::NoEncoder) return std::unexpected(failure.text);
  return std::unexpected(fmt::format("{} failed: {}", failure.encoder, failure.text));
}

}  // namespace kv
