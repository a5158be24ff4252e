#pragma once
// A stand-in for whisper-cli: it checks its command line has the shape the
// application uses and that the audio is PCM 16 kHz mono 16-bit, logs its
// arguments, then writes a given SRT file where the real tool would.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kv::test {

// Script body for FakeTool("whisper-cli", ...). Exits 2 when the command line
// is not the expected one, 3 when the audio is not as expected.
std::string whisper_stand_in(const std::filesystem::path& srt, const std::filesystem::path& log_file);

// An SRT text of one cue per word: word i from first + i x step, lasting length.
std::string word_srt(const std::vector<std::string>& words, double first, double step, double length);

}  // namespace kv::test
