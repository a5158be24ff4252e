#pragma once
// The words spoken in a clip, with their times: ffmpeg extracts the audio as
// 16 kHz mono 16-bit PCM, whisper-cli transcribes it with the speech model
// into an SRT file, and the SRT reader turns that into cues. Blocks while the
// two tools run: call it from a blocking job, never from the main thread.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/render/srt.h"

namespace kv {

// Transcribes into `work` (the caller's folder, which it owns and removes):
// audio.wav and captions.srt. `max_segment` is whisper-cli's maximum segment
// length: 22 for phrases, 1 for single words. Errors: the start error of
// ffmpeg, "ffmpeg stalled" (the audio stopped growing for the stall limit),
// "ffmpeg could not extract audio", "whisper-cli not available: {}" (the
// start error), "whisper-cli timed out" (past transcription_deadline),
// "whisper-cli failed", the transcript's file error. No child outlives it.
std::expected<std::vector<CaptionCue>, std::string> transcribe(const std::filesystem::path& clip,
                                                               const std::filesystem::path& model,
                                                               const std::filesystem::path& work,
                                                               std::size_t max_segment);

// How long whisper-cli may take over the audio file of this many bytes: the
// transcribe kind's deadline for every started minute of audio, at least one.
std::chrono::milliseconds transcription_deadline(std::uint64_t audio_bytes);

// whisper-cli's thread count: the processors this process may run on, at most
// 8; 4 when the system cannot tell (nothing or 0).
unsigned whisper_threads(std::optional<unsigned> available);
std::optional<unsigned> available_processors();

// The whole whisper-cli command line of a transcription, the tool first.
std::vector<std::string> whisper_command(const std::filesystem::path& model, const std::filesystem::path& audio,
                                         const std::filesystem::path& output_base, std::size_t max_segment,
                                         unsigned threads);

}  // namespace kv
