// Reading whisper-cli's SRT transcripts: times, blocks and whole files.
#include "engine/render/srt.h"

#include <cmath>

#include <gtest/gtest.h>

#include "engine/base/child_deadlines.h"
#include "engine/render/transcribe.h"

namespace kv {
namespace {

TEST(SrtTime, AcceptsPlainDecimalPiecesOnly) {
  const std::pair<const char*, std::optional<double>> cases[] = {
      {"00:00:01,500", 1.5},
      {"1:02:03,004", 3723.004},
      {"  0:0:5,0 \t", 5.0},
      {"00:01:02.5,250", 62.75},  // a fraction inside a piece is read as written
      {"00:00:01,5.", 1.005},
      {"1:2:3:4,000", 3723.0},  // pieces after the third are ignored
      {"00:00:01.500", std::nullopt},  // a full stop instead of the comma
      {"00:01,500", std::nullopt},     // fewer than three pieces
      {"00:00:01,", std::nullopt},
      {"00:00:,500", std::nullopt},
      {"-1:00:00,000", std::nullopt},
      {"+1:00:00,000", std::nullopt},
      {"00:00:1e3,000", std::nullopt},
      {"00:00:inf,000", std::nullopt},
      {"00:00:nan,000", std::nullopt},
      {"00:00:01,infinity", std::nullopt},
      {"00:00: 01,500", std::nullopt},
      {"00:00:01,5 00", std::nullopt},
      {"0x1:00:00,000", std::nullopt},
      {"00:00:1..5,000", std::nullopt},
      {"00:00:.,000", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, want] : cases) {
    const auto got = parse_srt_time(text);
    // Stops the test on a mismatch, so the values below are only read when both exist.
    ASSERT_EQ(got.has_value(), want.has_value()) << text;
    if (want) {
      // Sums with thousandths are not exact in binary, hence the small tolerance.
      EXPECT_NEAR(*got, *want, 1e-9) << text;
    }
  }
}

// 400 nines are beyond the largest double, about 1.8e308. Either refusing the time or returning a
// finite number passes; only an infinite or NaN result fails, as it would spoil later arithmetic
// on cue times.
TEST(SrtTime, HugeDigitRunsStayFinite) {
  const std::string nines(400, '9');
  const auto got = parse_srt_time(nines + ":00:00,000");
  EXPECT_FALSE(got && !std::isfinite(*got));
}

// Blank lines at the front are skipped, then come the number, the times and the text, whose lines
// are joined with a space. Dashes are dropped only at the start of the joined text, so "- Hola"
// loses its dash while "- Bien." on the second line keeps it. Text that is one bracketed note
// gives no cue, but "(risas) y sigue" does, because words follow the bracket.
TEST(SrtBlocks, WhichBlocksGiveCues) {
  struct Case {
    const char* block;
    std::optional<CaptionCue> want;
  };
  const Case cases[] = {
      {"1\n00:00:01,500 --> 00:00:03,000\n- Hola, ¿qué tal?\n- Bien.", CaptionCue{1.5, 3.0, "Hola, ¿qué tal? - Bien."}},
      {"\n\n  \n7\n00:00:00,000 --> 00:00:00,400\n  uno  \n\n", CaptionCue{0, 0.4, "uno"}},
      {"2\n0:0:1,0-->0:0:2,0\nsin espacios", CaptionCue{1, 2, "sin espacios"}},
      {"3\n00:00:01,000 --> 00:00:02,000 --> x\ntexto", std::nullopt},  // the end is all after the first arrow
      {"4\n00:00:01,000 --> 00:00:02,000\n(risas) y sigue", CaptionCue{1, 2, "(risas) y sigue"}},
      {"5\n00:00:01,000 --> 00:00:02,000\n---  guiones", CaptionCue{1, 2, "guiones"}},
      {"6\n00:00:01,000 --> 00:00:02,000\n[Música]", std::nullopt},
      {"6\n00:00:01,000 --> 00:00:02,000\n(aplausos)", std::nullopt},
      {"6\n00:00:01,000 --> 00:00:02,000\n - ", std::nullopt},
      {"6\n00:00:01,000 --> 00:00:02,000\n", std::nullopt},
      {"6\n00:00:01.000 --> 00:00:02,000\ntexto", std::nullopt},
      {"6\n00:00:01,000 -> 00:00:02,000\ntexto", std::nullopt},
      {"6\n00:00:01,000 --> inf\ntexto", std::nullopt},
      {"6", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = caption_cue_from_block(c.block);
    // Ends the test on a mismatch; past the next line both optionals hold a cue.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.block;
    if (!got) continue;
    EXPECT_DOUBLE_EQ(got->start, c.want->start) << c.block;
    EXPECT_DOUBLE_EQ(got->end, c.want->end) << c.block;
    EXPECT_EQ(got->text, c.want->text) << c.block;
  }
}

// The middle block is a bracketed sound note and gives no cue, so two of the three blocks remain,
// in file order.
TEST(SrtFiles, WindowsLineEndingsReadLikeLineFeedsAndOrderIsKept) {
  const std::string unix_text =
      "1\n00:00:00,000 --> 00:00:00,500\nuno\n\n2\n00:00:00,500 --> 00:00:00,900\n[ruido]\n\n"
      "3\n00:00:00,900 --> 00:00:01,300\ntres\n\n";
  std::string windows_text;
  for (char c : unix_text) {
    // Puts a carriage return before each line feed, which also turns the blank lines between
    // blocks into "\r\n". A split that looks only for "\n\n" would find no blocks there.
    if (c == '\n') windows_text += '\r';
    windows_text += c;
  }
  for (const std::string& text : {unix_text, windows_text}) {
    const auto cues = parse_srt(text);
    // Has to stop the test on a wrong count, as the lines below index both cues.
    ASSERT_EQ(cues.size(), 2u);
    EXPECT_EQ(cues[0].text, "uno");
    EXPECT_EQ(cues[1].text, "tres");
    EXPECT_DOUBLE_EQ(cues[1].start, 0.9);
  }
  EXPECT_TRUE(parse_srt("").empty());
}

// Zero is treated like an unknown count, since std::thread::hardware_concurrency() returns 0 when
// it cannot tell. Both give 4 threads.
TEST(Transcription, ThreadCountFollowsTheMachineUpToEight) {
  const std::pair<std::optional<unsigned>, unsigned> cases[] = {
      {12u, 8u}, {8u, 8u}, {2u, 2u}, {1u, 1u}, {0u, 4u}, {std::nullopt, 4u}};
  for (const auto& [available, want] : cases) EXPECT_EQ(whisper_threads(available), want);
}

// Minutes are rounded up and are at least one, so an empty file still gets a full deadline. One
// minute is 1,920,000 bytes: one byte more makes 2 minutes, and ten minutes plus 44 bytes make 11.
TEST(Transcription, WhisperGetsTheKindsDeadlineForEveryStartedMinuteOfAudio) {
  constexpr std::uint64_t minute = 16'000 * 2 * 60;  // bytes of 16 kHz mono 16-bit audio
  const std::pair<std::uint64_t, std::int64_t> cases[] = {{0, 1},          {44, 1},           {minute, 1},
                                                          {minute + 1, 2}, {10 * minute, 10}, {10 * minute + 44, 11}};
  for (const auto& [bytes, minutes] : cases)
    EXPECT_EQ(transcription_deadline(bytes), child_deadline(ChildKind::transcribe) * minutes) << bytes;
}

}  // namespace
}  // namespace kv
