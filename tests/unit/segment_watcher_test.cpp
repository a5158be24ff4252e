/*
 * Feeds a segment list to the watcher in small pieces and checks what lands in the buffer and what
 * reaches the analyser channel. Most tests append bytes to the csv and run one pass by hand, so
 * each step is repeatable without a thread; the return value of a pass is the number of segments
 * it took in. The watch carries the read offset and the unfinished line from one pass to the next,
 * which is why the order of appends and passes matters. The last test runs the real loop in a
 * thread and checks how it ends.
 */
#include "engine/capture/segment_watcher.h"

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace kv {
namespace {

// Binary mode keeps bytes such as a lone \xC3 unchanged, and app mode creates the file on first
// use. The stream closes on return, so the bytes are in the file before the next pass reads it.
void append(const std::filesystem::path& file, std::string_view bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::app);
  out << bytes;
}

// A watch on dir/segments.csv with an analyser channel to look at.
struct WatchFixture {
  test::TempDir dir;
  SegmentListWatch watch;
  // Times in these tests stay below 600 s, so trimming never removes a segment that a test counts.
  SegmentBuffer buffer{600.0};
  AnalyserChannel channel = make_analyser_channel();

  WatchFixture() {
    watch.csv = dir.path() / "segments.csv";
    watch.dir = dir.path();
  }
  std::size_t pass() { return watcher_pass(watch, buffer, channel.sender); }
  // A span of 1e9 s reaches far behind any time used here, so this returns the whole buffer.
  std::vector<Segment> buffered() { return buffer_last_secs_locked(buffer, 1e9); }
  // Drains the channel: the zero timeout ends the loop at the first answer that is not an event,
  // whether the channel is empty or closed. What it returns is consumed, so a second call sees
  // only later segments.
  std::vector<Segment> sent() {
    std::vector<Segment> out;
    for (;;) {
      auto r = channel.receiver.receive(std::chrono::milliseconds(0));
      if (r.status != AnalyserReceiver::Status::event) return out;
      out.push_back(std::get<Segment>(r.event));
    }
  }
};

TEST(SegmentWatcher, ParsesLinesFromTheRight) {
  struct Case {
    std::string_view line;
    bool ok;
    std::string_view name;
    double start, end;
  };
  // The last two commas split off the times, so "a,b,c.ts,1.5,3.5" keeps "a,b,c.ts" as its name.
  // The case with a NUL byte gives its length, 11, because a view made from the bare literal would
  // stop at the NUL after "seg".
  const Case cases[] = {
      {"seg_000000.ts,0.000000,2.002000", true, "seg_000000.ts", 0.0, 2.002},
      {"  seg_000001.ts,2.0,4.0\r\n", true, "seg_000001.ts", 2.0, 4.0},
      {"a,b,c.ts,1.5,3.5", true, "a,b,c.ts", 1.5, 3.5},  // commas stay in the name
      {"seg.ts,+1e1,2E1", true, "seg.ts", 10.0, 20.0},
      {"seg.ts,abc,2.0", false, {}, 0, 0},
      {"seg.ts,1.0,2.0x", false, {}, 0, 0},
      {"seg.ts,1.0, 2.0", false, {}, 0, 0},
      {"seg.ts,2.0", false, {}, 0, 0},
      {"", false, {}, 0, 0},
      {",1.0,2.0", false, {}, 0, 0},
      {"seg.ts,nan,2.0", false, {}, 0, 0},
      {"seg.ts,0,inf", false, {}, 0, 0},
      // Only plain names of the run folder: nothing that reaches out of it.
      {"../x,0,2", false, {}, 0, 0},
      {"/etc/passwd,0,2", false, {}, 0, 0},
      {"sub/seg.ts,0,2", false, {}, 0, 0},
      {"..,0,2", false, {}, 0, 0},
      {".,0,2", false, {}, 0, 0},
      {std::string_view("seg\0.ts,0,2", 11), false, {}, 0, 0},
      {"..seg.ts,0,2", true, "..seg.ts", 0.0, 2.0},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_segment_line(c.line);
    ASSERT_EQ(parsed.has_value(), c.ok) << c.line;
    // A refused line has no value, so its name and times must not be read.
    if (!c.ok) continue;
    EXPECT_EQ(parsed->name, c.name);
    EXPECT_DOUBLE_EQ(parsed->start, c.start) << c.line;
    EXPECT_DOUBLE_EQ(parsed->end, c.end) << c.line;
  }
}

TEST(SegmentWatcher, WaitsForTheListToAppear) {
  WatchFixture f;
  EXPECT_EQ(f.pass(), 0u);
  EXPECT_EQ(f.watch.offset, 0u);
  append(f.watch.csv, "seg_000000.ts,0.000000,2.000000\n");
  EXPECT_EQ(f.pass(), 1u);
}

TEST(SegmentWatcher, JoinsALineSplitAcrossPasses) {
  WatchFixture f;
  append(f.watch.csv, "seg_000000.ts,0.000000,2.0");
  EXPECT_EQ(f.pass(), 0u);
  EXPECT_EQ(f.watch.pending, "seg_000000.ts,0.000000,2.0");
  // The offset counts bytes read, not lines finished: the 26 bytes of the partial line now sit in
  // pending, and the next pass joins "2.0" and "00000" into 2.000000.
  EXPECT_EQ(f.watch.offset, 26u);

  append(f.watch.csv, "00000\nseg_000001.ts,2.000000,4.000000\n");
  EXPECT_EQ(f.pass(), 2u);
  EXPECT_TRUE(f.watch.pending.empty());
  const auto segments = f.buffered();
  ASSERT_EQ(segments.size(), 2u);
  EXPECT_EQ(segments[0].path, f.dir.path() / "seg_000000.ts");
  EXPECT_EQ(segments[0].end, 2.0);
  EXPECT_EQ(segments[1].start, 2.0);
  // Consumed lines are never read again.
  EXPECT_EQ(f.pass(), 0u);
  EXPECT_EQ(f.buffered().size(), 2u);
}

TEST(SegmentWatcher, SkipsBadLinesAndKeepsReading) {
  WatchFixture f;
  append(f.watch.csv,
         "seg_000000.ts,0.0,2.0\n"
         "seg_000001.ts,2.0,oops\n"
         "../../escape.ts,4.0,6.0\n"
         "/etc/passwd,4.0,6.0\n"
         "seg_000004.ts,8.0,10.0\n");
  EXPECT_EQ(f.pass(), 2u);
  const auto segments = f.buffered();
  ASSERT_EQ(segments.size(), 2u);
  EXPECT_EQ(segments[1].path, f.dir.path() / "seg_000004.ts");
  // Every buffered segment went to the analyser too, in list order.
  const auto sent = f.sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].path, segments[0].path);
  EXPECT_EQ(sent[1].path, segments[1].path);
}

TEST(SegmentWatcher, ShiftsANewRunByItsTimeOffset) {
  WatchFixture f;
  const auto run1 = f.dir.path() / "run1";
  std::filesystem::create_directory(run1);
  buffer_append(f.buffer, {f.dir.path() / "seg_000049.ts", 98.0, 100.0});
  f.watch.pending = "left over";
  // Both leftovers must go on restart: the new list holds only 22 bytes, so a pass starting at
  // 1234 would find nothing.
  f.watch.offset = 1234;
  // The newest buffered end, 100, becomes the shift of the new run, so its times 6 and 8 are
  // stored as 106 and 108 and the timeline keeps rising across runs.
  restart_watch(f.watch, f.buffer, f.channel.sender, run1 / "segments.csv", run1);
  EXPECT_TRUE(f.watch.pending.empty());
  append(run1 / "segments.csv", "seg_000003.ts,6.0,8.0\n");
  EXPECT_EQ(f.pass(), 1u);
  const auto segments = f.buffered();
  ASSERT_EQ(segments.size(), 2u);
  EXPECT_EQ(segments[1].path, run1 / "seg_000003.ts");
  EXPECT_EQ(segments[1].start, 106.0);
  EXPECT_EQ(segments[1].end, 108.0);
}

TEST(SegmentWatcher, WaitsForTheRestOfACharacterButDropsABrokenLine) {
  WatchFixture f;
  // A name whose two-byte character is cut in the middle by the end of the file.
  append(f.watch.csv, "seg_\xC3");
  EXPECT_EQ(f.pass(), 0u);
  // Not even the valid "seg_" is consumed, so the next pass reads the name again from its first
  // byte, now with the whole character.
  EXPECT_EQ(f.watch.offset, 0u);
  append(f.watch.csv, "\xA9.ts,0.0,2.0\n");
  EXPECT_EQ(f.pass(), 1u);
  EXPECT_EQ(f.buffered()[0].path, f.dir.path() / "seg_\xC3\xA9.ts");

  // A finished line that is not UTF-8 never will be: it is dropped, not waited on.
  append(f.watch.csv, "seg_\xFF.ts,2.0,4.0\nseg_000002.ts,4.0,6.0\n");
  EXPECT_EQ(f.pass(), 1u);
  EXPECT_EQ(f.buffered().back().end, 6.0);
}

TEST(SegmentWatcher, SendingToAnEndedAnalyserDoesNotStopTheBuffer) {
  WatchFixture f;
  { auto gone = std::move(f.channel.receiver); }
  append(f.watch.csv, "seg_000000.ts,0.0,2.0\n");
  EXPECT_EQ(f.pass(), 1u);
  EXPECT_EQ(f.buffered().size(), 1u);
}

TEST(SegmentWatcher, ThreadFollowsTheListUntilStopped) {
  test::TempDir dir;
  auto watch = std::make_shared<SegmentListWatch>();
  watch->csv = dir.path() / "segments.csv";
  watch->dir = dir.path();
  auto buffer = std::make_shared<SegmentBuffer>(600.0);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto channel = make_analyser_channel();
  std::thread watcher(segment_watcher, watch, buffer, stop, channel.sender);
  // The thread holds its own copy of the sender. Dropping this one leaves the thread's as the
  // last, without which the channel could not report closed at the end.
  channel.sender.reset();

  append(watch->csv, "seg_000000.ts,0.0,2.0\n");
  const auto received = channel.receiver.receive(std::chrono::seconds(30));
  ASSERT_EQ(received.status, AnalyserReceiver::Status::event);
  EXPECT_EQ(std::get<Segment>(received.event).end, 2.0);

  stop->store(true);
  // Joining first makes sure the thread's copy of the sender is gone before the channel is
  // checked.
  watcher.join();
  // The thread let go of its sender when it ended.
  EXPECT_EQ(channel.receiver.receive(std::chrono::milliseconds(0)).status, AnalyserReceiver::Status::closed);
  EXPECT_EQ(buffer_newest_end(*buffer), 2.0);
}

}  // namespace
}  // namespace kv
