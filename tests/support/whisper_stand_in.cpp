/*
 * Builds a shell script body that logs and checks its call before copying an SRT file into place,
 * and the SRT text such a file can hold.
 */
#include "support/whisper_stand_in.h"

#include <vector>

#include <fmt/format.h>

#include "support/fake_tools.h"

namespace kv::test {

namespace {

// Rounds to whole milliseconds before splitting, so 1.9996 gives 00:00:02,000 and not a
// millisecond field of 1000. Seconds must not be negative.
std::string srt_time(double seconds) {
  const auto ms = static_cast<long long>(seconds * 1000 + 0.5);
  return fmt::format("{:02}:{:02}:{:02},{:03}", ms / 3'600'000, ms / 60'000 % 60, ms / 1000 % 60, ms % 1000);
}

}  // namespace

std::string whisper_stand_in(const std::filesystem::path& srt, const std::filesystem::path& log_file) {
  // Logging comes before the checks, so a refused call still leaves its line. Octal 037 ends each
  // argument, which keeps arguments with spaces apart.
  return fmt::format(
      "for a in \"$@\"; do printf '%s\\037' \"$a\"; done >> {log}\necho >> {log}\n"
      "[ $# -eq 15 ] && [ \"$1\" = -m ] && [ \"$3\" = -f ] && [ \"$5\" = -l ] && [ \"$6\" = auto ] && "
      "[ \"$7\" = -osrt ] && [ \"$8\" = -ml ] && [ \"${{10}}\" = -sow ] && [ \"${{11}}\" = -np ] && "
      "[ \"${{12}}\" = -t ] && [ \"${{14}}\" = -of ] || exit 2\n"
      "[ \"$(ffprobe -v error -show_entries stream=codec_name,sample_rate,channels,bits_per_sample "
      "-of csv=p=0 \"$4\")\" = pcm_s16le,16000,1,16 ] || exit 3\n"
      "cp {srt} \"${{15}}.srt\"",
      fmt::arg("log", shell_quote(log_file.native())), fmt::arg("srt", shell_quote(srt.native())));
}

std::string word_srt(const std::vector<std::string>& words, double first, double step, double length) {
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const double start = first + i * step;
    out += fmt::format("{}\n{} --> {}\n{}\n\n", i + 1, srt_time(start), srt_time(start + length), words[i]);
  }
  return out;
}

}  // namespace kv::test
