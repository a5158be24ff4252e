/*
 * Turns a clip into caption cues by running two tools in a row, each leaving a file in the work
 * folder for the next step. transcribe drives the sequence: ffmpeg writes audio.wav, whisper-cli
 * reads it and writes captions.srt, and parse_srt gets that text. The other functions supply
 * whisper-cli's thread count, argument list and deadline. The first step that fails ends the run
 * with its message, so whisper-cli does not start on audio that ffmpeg failed to extract.
 */
#include "engine/render/transcribe.h"

#include <algorithm>
#include <cstdint>
#include <system_error>

#include <sched.h>

#include <fmt/format.h>

#include "engine/base/files.h"
#include "engine/base/os_error.h"
#include "engine/base/process.h"
#include "engine/base/utf8.h"
#include "engine/media/tool_lookup.h"

namespace fs = std::filesystem;

namespace kv {

unsigned whisper_threads(std::optional<unsigned> available) {
  // Zero counts as no answer, so -t is never given 0: 0 gives 4, 6 gives 6, 32 gives 8.
  if (!available || *available == 0) return 4;
  return std::min(*available, 8u);
}

std::optional<unsigned> available_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return std::nullopt;
  // The mask holds the processors this process is allowed on, so one pinned to 2 of 16 gets 2.
  return static_cast<unsigned>(CPU_COUNT(&set));
}

std::vector<std::string> whisper_command(const fs::path& model, const fs::path& audio, const fs::path& output_base,
                                         std::size_t max_segment, unsigned threads) {
  // -of takes a path without extension and whisper-cli adds ".srt" itself; transcribe relies on
  // this when it passes "captions" and reads captions.srt.
  return {tool_path("whisper-cli").native(), "-m",  model.native(), "-f",  audio.native(),
          "-l",  "auto",  "-osrt", "-ml", fmt::format("{}", max_segment), "-sow", "-np",
          "-t",  fmt::format("{}", threads), "-of", output_base.native()};
}

std::chrono::milliseconds transcription_deadline(std::uint64_t audio_bytes) {
  constexpr std::uint64_t kMinuteOfAudio = 16'000 * 2 * 60;  // 16 kHz, one channel, 2 bytes a sample
  // Rounds up: 1,920,000 bytes are one minute, and one byte more makes two. An empty file would
  // give 0 and so no time at all, hence the minimum of 1.
  const std::uint64_t minutes = std::max<std::uint64_t>(1, (audio_bytes + kMinuteOfAudio - 1) / kMinuteOfAudio);
  return child_deadline(ChildKind::transcribe) * static_cast<std::int64_t>(minutes);
}

std::expected<std::vector<CaptionCue>, std::string> transcribe(const fs::path& clip, const fs::path& model,
                                                               const fs::path& work, std::size_t max_segment) {
  RunOptions quiet;
  quiet.spawn.out = Stdio::Null;
  quiet.spawn.err = Stdio::Null;

  // The audio file grows while ffmpeg extracts it: a run whose file stops
  // growing (an input that never ends, a tool that hangs) is ended.
  const fs::path audio = work / "audio.wav";
  RunOptions extract = quiet;
  extract.stall = output_file_watch(audio);
  auto extracted =
      run(make_argv({tool_path("ffmpeg").native(), "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-i",
                     clip.native(), "-vn", "-ar", "16000", "-ac", "1", "-c:a", "pcm_s16le", audio.native()}),
          extract);
  if (!extracted) return std::unexpected(run_error_text("ffmpeg", extracted.error()));
  if (!extracted->status.success()) return std::unexpected("ffmpeg could not extract audio");

  // whisper-cli shows nothing until it is done: its deadline follows the
  // length of the audio instead.
  std::error_code ec;
  const auto audio_bytes = fs::file_size(audio, ec);
  RunOptions listen = quiet;
  // An unreadable size is not an error here; it counts as 0 bytes and gives the one-minute
  // deadline.
  listen.deadline = transcription_deadline(ec ? 0 : static_cast<std::uint64_t>(audio_bytes));
  const fs::path base = work / "captions";
  auto whisper = run(whisper_command(model, audio, base, max_segment, whisper_threads(available_processors())), listen);
  // The timeout is recognised by its exact text, so rewording it in run() would turn it into "not
  // available".
  if (!whisper && whisper.error() == "timed out") return std::unexpected("whisper-cli timed out");
  if (!whisper) return std::unexpected(fmt::format("whisper-cli not available: {}", whisper.error()));
  if (!whisper->status.success()) return std::unexpected("whisper-cli failed");

  auto text = read_file(work / "captions.srt");
  if (!text) return std::unexpected(os_error_text(text.error()));
  if (!is_valid_utf8(*text)) return std::unexpected("stream did not contain valid UTF-8");
  return parse_srt(*text);
}

}  // namespace kv
