// Animated captions: how words become lines, frames and the timing list.
#include "engine/render/word_captions.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

// Reduces the lines to their words, so that the cases compare the grouping and not the times.
std::vector<std::vector<std::string>> texts(const std::vector<std::vector<CaptionCue>>& lines) {
  std::vector<std::vector<std::string>> out;
  for (const auto& line : lines) {
    out.emplace_back();
    for (const auto& word : line) out.back().push_back(word.text);
  }
  return out;
}

TEST(WordLines, WhenAWordStartsANewLine) {
  using Lines = std::vector<std::vector<std::string>>;
  struct Case {
    const char* what;
    std::vector<CaptionCue> words;
    Lines lines;
  };
  // Worked lengths: "abcdefgh ijklmnop" is 8 + 1 + 8 = 17 characters, and " q" would make 19, so q
  // starts a line. The accented words share a line although together they take more than 30 bytes.
  // For the pause, 0.25 to 1.0 is 0.75 s and breaks the line, while 1.25 to 1.75 is 0.5 s and does
  // not. The 21 letters of the long word are over the limit, yet it is kept whole and alone.
  const Case cases[] = {
      {"three words at most",
       {{0.0, 0.3, "uno"}, {0.3, 0.5, "dos"}, {0.5, 0.8, "tres"}, {0.8, 1.2, "más"}},
       {{"uno", "dos", "tres"}, {"más"}}},
      {"a question mark closes the line",
       {{0, 0.2, "¿sí?"}, {0.2, 0.4, "no"}},
       {{"¿sí?"}, {"no"}}},
      {"so do full stops, exclamation marks and the ellipsis",
       {{0, 0.2, "ya."}, {0.2, 0.4, "ve!"}, {0.4, 0.6, "pues…"}, {0.6, 0.8, "fin"}},
       {{"ya."}, {"ve!"}, {"pues…"}, {"fin"}}},
      {"a pause of more than 0.6 s",
       {{0, 0.25, "antes"}, {1.0, 1.25, "después"}, {1.75, 2.0, "justo"}},
       {{"antes"}, {"después", "justo"}}},
      {"eighteen characters joined with spaces fit, nineteen do not",
       {{0, 0.1, "abcdefgh"}, {0.1, 0.2, "ijklmnop"}, {0.2, 0.3, "q"}, {0.3, 0.4, "r"}},
       {{"abcdefgh", "ijklmnop"}, {"q", "r"}}},
      {"characters, not bytes",
       {{0, 0.1, "ññññññññ"}, {0.1, 0.2, "ááááááá"}, {0.2, 0.3, "xx"}},
       {{"ññññññññ", "ááááááá"}, {"xx"}}},
      {"a long word is a line of its own",
       {{0, 0.1, "a"}, {0.1, 0.2, "supercalifragilistico"}, {0.2, 0.3, "b"}},
       {{"a"}, {"supercalifragilistico"}, {"b"}}},
      {"white space trimmed, empty words dropped",
       {{0, 0.1, "  hola "}, {0.1, 0.2, "   "}, {0.2, 0.3, "tú"}},
       {{"hola", "tú"}}},
      {"no words", {}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(texts(group_word_lines(c.words)), c.lines) << c.what;
}

TEST(WordFrames, SpansRunToTheNextWordAndLastAtLeastAFrame) {
  // There is one span for each word. A span ends where the next word starts, and the last one ends
  // with its own word.
  const std::vector<CaptionCue> line = {{0.0, 0.3, "a"}, {0.3, 0.5, "b"}, {0.5, 0.8, "c"}};
  const auto spans = word_frame_spans(line);
  // Stops the test here on a wrong count, since the lines below index the spans directly.
  ASSERT_EQ(spans.size(), 3u);
  EXPECT_DOUBLE_EQ(spans[0].start, 0.0);
  EXPECT_DOUBLE_EQ(spans[0].end, 0.3);
  EXPECT_DOUBLE_EQ(spans[2].start, 0.5);
  EXPECT_DOUBLE_EQ(spans[2].end, 0.8);
  // The word lasts 0.01 s, so its end is moved from 1.01 to 1.05.
  const auto short_last = word_frame_spans({{1.0, 1.01, "x"}});
  EXPECT_DOUBLE_EQ(short_last[0].end, 1.05);
  // A next word that starts before this one: still 0.05 s.
  const auto overlapping = word_frame_spans({{2.0, 2.5, "x"}, {1.99, 2.6, "y"}});
  EXPECT_DOUBLE_EQ(overlapping[0].end, 2.05);
}

TEST(WordTimingList, BlanksFillGapsAndFramesLastAtLeast40ms) {
  // The number is padded to four digits but never cut, so frame 12345 keeps all five.
  EXPECT_EQ(word_frame_name(0), "w_0000.png");
  EXPECT_EQ(word_frame_name(12345), "w_12345.png");
  // Each list closes with the blank picture, named twice: the concat format needs the last picture
  // repeated for its duration to count.
  const std::string tail = "file 'w_blank.png'\nduration 0.100\nfile 'w_blank.png'\n";
  struct Case {
    std::vector<FrameSpan> frames;
    std::string body;
  };
  // A cursor marks where the list has got to. A frame lasts from its start, or from the cursor if
  // that is later, to its end: 0.6 - 0.305 = 0.295, and after a frame stretched to 0.040, 0.2 -
  // 0.040 = 0.160. A real gap becomes a blank entry, such as 0.300 between 0.2 and 0.5, or 1.500
  // before a first frame at 1.5. With no frames the list is only the header and the closing blank.
  const Case cases[] = {
      {{}, ""},
      {{{1.5, 1.8}}, "file 'w_blank.png'\nduration 1.500\nfile 'w_0000.png'\nduration 0.300\n"},
      // 5 ms after the previous frame: no blank entry, the frame starts at the cursor.
      {{{0.0, 0.3}, {0.305, 0.6}},
       "file 'w_0000.png'\nduration 0.300\nfile 'w_0001.png'\nduration 0.295\n"},
      // A frame of 10 ms still lasts 40 ms; the next one starts after it.
      {{{0.0, 0.01}, {0.02, 0.2}}, "file 'w_0000.png'\nduration 0.040\nfile 'w_0001.png'\nduration 0.160\n"},
      {{{0.0, 0.2}, {0.5, 0.7}},
       "file 'w_0000.png'\nduration 0.200\nfile 'w_blank.png'\nduration 0.300\nfile 'w_0001.png'\nduration 0.200\n"},
  };
  // The header and the closing blank are added here, so a case's body holds only what its frames
  // produce.
  for (const auto& c : cases) EXPECT_EQ(word_timing_list(c.frames), "ffconcat version 1.0\n" + c.body + tail);
}

}  // namespace
}  // namespace kv
