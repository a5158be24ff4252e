#include "engine/capture/segment_buffer.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine/analysis/decimal.h"
#include "support/temp_home.h"

namespace kv {
namespace {

// Consecutive 2-second segments from first_start on.
std::deque<Segment> two_second_segments(double first_start, int count) {
  std::deque<Segment> out;
  for (int i = 0; i < count; ++i) {
    const double start = first_start + 2.0 * i;
    out.push_back({"seg.ts", start, start + 2.0});
  }
  return out;
}

// The same as read back from ffmpeg's segment list: times written with six
// decimals, so that sums and differences of them round.
std::deque<Segment> listed_segments(double first_start, int count) {
  const auto time = [&](int n) { return *parse_decimal(fmt::format("{:.6f}", first_start + 2.0 * n)); };
  std::deque<Segment> out;
  for (int i = 0; i < count; ++i) out.push_back({"seg.ts", time(i), time(i + 1)});
  return out;
}

std::vector<double> starts(const std::vector<Segment>& segments) {
  std::vector<double> out;
  for (const auto& s : segments) out.push_back(s.start);
  return out;
}

TEST(SegmentBuffer, LastSecsTakesTheSegmentsEndingInsideTheSpan) {
  const auto segments = two_second_segments(0.0, 20);  // 0..40
  const auto last30 = buffer_last_secs(segments, 30.0);
  ASSERT_EQ(last30.size(), 15u);  // ends 12..40: greater than 40 - 30
  EXPECT_EQ(last30.front().start, 10.0);
  EXPECT_EQ(last30.back().end, 40.0);
  EXPECT_EQ(buffer_last_secs(segments, 1000.0).size(), 20u);
  EXPECT_TRUE(buffer_last_secs({}, 30.0).empty());
}

TEST(SegmentBuffer, LastSecsIsNotFooledByDecimalTimesFromTheSegmentList) {
  // Times as ffmpeg lists them: the segment ending 30 s before the newest end
  // must stay out, however the subtraction rounds.
  std::deque<Segment> segments;
  for (int i = 0; i < 40; ++i) {
    const double start = 0.033333 + 2.0 * i;
    segments.push_back({"seg.ts", start, start + 2.0});
  }
  for (std::size_t newest = 15; newest <= segments.size(); ++newest) {
    const std::deque<Segment> window(segments.begin(), segments.begin() + static_cast<long>(newest));
    EXPECT_EQ(buffer_last_secs(window, 30.0).size(), 15u) << "newest end " << window.back().end;
  }
}

TEST(SegmentBuffer, OverlappingLeavesOutSegmentsThatOnlyTouchTheRange) {
  const auto segments = two_second_segments(0.0, 5);  // 0..10
  struct Case {
    double a, b;
    std::vector<double> starts;
  };
  const Case cases[] = {
      {2.0, 6.0, {2.0, 4.0}},            // ends exactly at a / starts exactly at b: out
      {1.9, 6.1, {0.0, 2.0, 4.0, 6.0}},  // a hair inside on each side: in
      {3.0, 3.5, {2.0}},                 // inside one segment
      {10.0, 20.0, {}},                  // after the newest end
      {-5.0, 0.0, {}},                   // before the oldest start
  };
  for (const auto& c : cases) {
    EXPECT_EQ(starts(segments_overlapping(segments, c.a, c.b)), c.starts) << c.a << ".." << c.b;
  }
}

TEST(SegmentBuffer, OverlappingIsNotFooledByDecimalTimesFromTheSegmentList) {
  // A moment from 20 s before a segment's start to 8 s after its end takes the
  // ten segments before it, itself and the four after it, however the
  // subtractions round.
  const auto segments = listed_segments(10.033333, 60);
  for (std::size_t k = 10; k + 5 < segments.size(); ++k) {
    const auto taken = segments_overlapping(segments, segments[k].start - 20.0, segments[k].end + 8.0);
    ASSERT_EQ(taken.size(), 15u) << "moment around " << segments[k].start;
    EXPECT_EQ(taken.front().start, segments[k - 10].start);
  }
}

TEST(SegmentBuffer, SeriesChunkIsNotFooledByDecimalTimesFromTheSegmentList) {
  // A part of 30 s from a segment's start is ready as soon as the fifteenth
  // segment from there is buffered, however the sum rounds.
  const auto segments = listed_segments(10.033333, 300);
  for (std::size_t k = 0; k + 15 <= segments.size(); ++k) {
    const std::deque<Segment> buffered(segments.begin(), segments.begin() + static_cast<long>(k + 15));
    const auto chunk = series_chunk(buffered, segments[k].start, 30.0);
    ASSERT_EQ(chunk.segments.size(), 15u) << "part from " << segments[k].start;
    EXPECT_EQ(chunk.next_position, segments[k + 14].end);
  }
}

TEST(SegmentBuffer, NewestEndAndSpanAreZeroWhenEmpty) {
  EXPECT_EQ(newest_end({}), 0.0);
  EXPECT_EQ(buffered_secs({}), 0.0);
  const auto segments = two_second_segments(100.0, 3);
  EXPECT_EQ(newest_end(segments), 106.0);
  EXPECT_EQ(buffered_secs(segments), 6.0);
}

TEST(SegmentBuffer, SeriesChunkWaitsForAFullPartThenTakesIt) {
  // P = 10, S = 30 over segments from 0: not ready below 40.
  auto chunk = series_chunk(two_second_segments(0.0, 19), 10.0, 30.0);  // newest end 38
  EXPECT_TRUE(chunk.segments.empty());
  EXPECT_EQ(chunk.next_position, 10.0);

  chunk = series_chunk(two_second_segments(0.0, 20), 10.0, 30.0);  // newest end 40
  ASSERT_EQ(chunk.segments.size(), 15u);
  EXPECT_EQ(chunk.segments.front().start, 10.0);
  EXPECT_EQ(chunk.segments.back().end, 40.0);
  EXPECT_EQ(chunk.next_position, 40.0);

  // More buffered than one part: the part stops at S + 0.5 past its start.
  chunk = series_chunk(two_second_segments(0.0, 30), 10.0, 30.0);
  EXPECT_EQ(chunk.segments.back().end, 40.0);

  EXPECT_TRUE(series_chunk({}, 7.0, 30.0).segments.empty());
  EXPECT_EQ(series_chunk({}, 7.0, 30.0).next_position, 7.0);
}

TEST(SegmentBuffer, SeriesChunkToleratesFiveHundredthsBeforeThePosition) {
  struct Case {
    double first_offset;  // how far before P the segment near P starts
    double chunk_start;
  };
  const Case cases[] = {{0.04, 9.96}, {0.06, 11.94}};
  for (const auto& c : cases) {
    const auto segments = two_second_segments(10.0 - c.first_offset - 8.0, 30);
    const auto chunk = series_chunk(segments, 10.0, 30.0);
    ASSERT_FALSE(chunk.segments.empty());
    EXPECT_DOUBLE_EQ(chunk.segments.front().start, c.chunk_start) << c.first_offset;
  }
}

TEST(SegmentBuffer, SeriesChunkMovesAPositionThatFellOutOfTheBuffer) {
  const auto chunk = series_chunk(two_second_segments(100.0, 20), 10.0, 30.0);
  ASSERT_EQ(chunk.segments.size(), 15u);
  EXPECT_EQ(chunk.segments.front().start, 100.0);
  EXPECT_EQ(chunk.next_position, 130.0);
  // Not ready: the answer still carries the moved position.
  EXPECT_EQ(series_chunk(two_second_segments(100.0, 5), 10.0, 30.0).next_position, 100.0);
}

TEST(SegmentBuffer, TrimmingSettlesAtKeptLengthPlusOneSegment) {
  std::deque<Segment> segments;
  std::size_t removed = 0;
  for (int i = 0; i < 400; ++i) {
    removed += append_and_trim(segments, {"seg.ts", 2.0 * i, 2.0 * i + 2.0}, 600.0).size();
  }
  // An end exactly 600 s behind the newest end is kept.
  EXPECT_EQ(segments.size(), 301u);
  EXPECT_EQ(buffered_secs(segments), 602.0);
  EXPECT_EQ(removed, 99u);
}

TEST(SegmentBuffer, TrimmingIsNotFooledByDecimalTimesFromTheSegmentList) {
  // Times read back from the list as ffmpeg writes them (six decimals), an
  // hour into the session: the segment whose end lies exactly 600 s behind the
  // newest end stays, however the subtraction rounds.
  std::deque<Segment> segments;
  int appended = 0;
  for (const Segment& segment : listed_segments(3600.033333, 400)) {
    append_and_trim(segments, segment, 600.0);
    if (++appended > 300) {
      ASSERT_EQ(segments.size(), 301u) << "newest end " << segments.back().end;
    }
  }
}

TEST(SegmentBuffer, AppendDeletesOnlyTheTrimmedFiles) {
  test::TempDir dir;
  SegmentBuffer buffer(4.0);
  for (int i = 0; i < 4; ++i) {
    const auto file = dir.path() / ("seg_" + std::to_string(i) + ".ts");
    test::write_file(file, "ts");
    buffer_append(buffer, {file, 2.0 * i, 2.0 * i + 2.0});
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "seg_0.ts"));
  for (int i = 1; i < 4; ++i) EXPECT_TRUE(std::filesystem::exists(dir.path() / ("seg_" + std::to_string(i) + ".ts")));
  EXPECT_EQ(buffer_buffered_secs(buffer), 6.0);
  EXPECT_EQ(buffer_newest_end(buffer), 8.0);
  EXPECT_EQ(buffer_last_secs_locked(buffer, 2.0).size(), 1u);
  EXPECT_EQ(buffer_overlapping(buffer, 3.0, 5.0).size(), 2u);
  EXPECT_EQ(next_series_chunk(buffer, 2.0, 4.0).segments.size(), 2u);

  // A segment whose file is already gone is trimmed all the same.
  buffer_append(buffer, {dir.path() / "missing.ts", 8.0, 10.0});
  EXPECT_EQ(buffer_buffered_secs(buffer), 6.0);
}

}  // namespace
}  // namespace kv
