// The recorder with real ffmpeg: the test source, and a stand-in yt-dlp piped
// into ffmpeg's segmenter.
#include "engine/capture/recorder.h"

#include <thread>

#include <signal.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine/base/process.h"
#include "support/capture_media.h"
#include "support/fake_tools.h"
#include "support/required_tools.h"
#include "support/small_disk.h"
#include "support/temp_home.h"

namespace kv {
namespace {

using namespace std::chrono_literals;
using test::csv_lines;
using test::no_children_left;
using test::wait_until;

// A few seconds of MPEG-TS such as yt-dlp hands to the segmenter.
std::filesystem::path make_ts_fixture(const std::filesystem::path& dir, int secs) {
  std::filesystem::path file = dir / "stream.ts";
  // At 30 frames a second, "-g 30" puts a key frame at least once a second, which gives the
  // segmenter places to cut. With secs = 5 that is 150 frames. If ffmpeg fails, the test is marked
  // as failed but the path is still returned.
  auto made = run({"ffmpeg",
                   "-hide_banner",
                   "-loglevel",
                   "error",
                   "-nostdin",
                   "-f",
                   "lavfi",
                   "-i",
                   fmt::format("testsrc2=size=320x180:rate=30:duration={}", secs),
                   "-f",
                   "lavfi",
                   "-i",
                   fmt::format("sine=frequency=440:duration={}", secs),
                   "-c:v",
                   "mpeg2video",
                   "-g",
                   "30",
                   "-c:a",
                   "aac",
                   "-f",
                   "mpegts",
                   file.string()});
  EXPECT_TRUE(made && made->status.success());
  return file;
}

const RecorderTools kSystemTools{"ffmpeg", "yt-dlp", std::nullopt};

TEST(Recorder, TestSourceWritesListedSegmentsAndStopReapsItsOneChild) {
  test::TempDir dir;
  auto ingest = start_ingest("test:", dir.path(), 2, std::nullopt, kSystemTools);
  ASSERT_TRUE(ingest) << ingest.error();
  ASSERT_EQ(ingest->children.size(), 1u);
  EXPECT_EQ(ingest->csv, dir.path() / "segments.csv");
  // Kept aside because stop_ingest() empties children, and the pid is still needed to check that
  // the process is gone.
  pid_t pid = ingest->children[0].pid();

  // ffmpeg lists a segment when it closes it, so one line means that the first segment is
  // complete. Only the start of that line is compared, since the end time depends on where the cut
  // fell.
  ASSERT_TRUE(wait_until([&] { return csv_lines(ingest->csv) >= 1; }, 10s));
  EXPECT_TRUE(ingest_running(*ingest));
  std::string first = test::read_file(ingest->csv);
  EXPECT_TRUE(first.starts_with("seg_000000.ts,0")) << first;
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "seg_000000.ts"));

  stop_ingest(*ingest);
  EXPECT_TRUE(ingest->children.empty());
  EXPECT_TRUE(test::process_gone(pid));
  EXPECT_TRUE(no_children_left());
}

TEST(Recorder, StandInYtdlpStreamsIntoTheSegmenterAndBothEndAtEndOfStream) {
  test::TempDir dir;
  std::filesystem::path fixture = make_ts_fixture(dir.path(), 5);
  std::filesystem::path args = dir.path() / "args.txt";
  std::filesystem::path ytdlp = test::write_script(
      dir.path() / "yt-dlp", fmt::format("printf '%s\\n' \"$@\" > {}\ncat {}\n", test::shell_quote(args.string()),
                                         test::shell_quote(fixture.string())));
  // A folder of its own keeps the recorded segments apart from the fixture, the script and the
  // argument list.
  std::filesystem::path out = dir.path() / "rec";
  std::filesystem::create_directory(out);

  auto ingest = start_ingest("https://twitch.tv/abc", out, 2, std::nullopt, {"ffmpeg", ytdlp, std::nullopt});
  ASSERT_TRUE(ingest) << ingest.error();
  ASSERT_EQ(ingest->children.size(), 2u);
  // ffmpeg sees the end of its input only if no one but yt-dlp held the
  // pipe's write end: otherwise it would wait for ever.
  ASSERT_TRUE(wait_until([&] { return !ingest->children[1].running() || ingest->children[1].try_wait(); }, 20s));
  // Children stand in pipeline order, yt-dlp first and ffmpeg second. wait() gives the status even
  // when the check above has already collected the child.
  auto ytdlp_status = ingest->children[0].wait();
  auto ffmpeg_status = ingest->children[1].wait();
  EXPECT_TRUE(ytdlp_status.success());
  EXPECT_TRUE(ffmpeg_status.success());
  EXPECT_FALSE(ingest_running(*ingest));
  // Two lines or more show that the stream was split and not written as one long segment.
  EXPECT_GE(csv_lines(ingest->csv), 2u);
  // "-o -" sends the video to standard output, and "--" ends the options, so a link that begins
  // with a dash is still read as a link.
  EXPECT_EQ(test::read_file(args),
            "--quiet\n--no-warnings\n--no-progress\n--no-part\n--hls-use-mpegts\n-f\nb/bv+ba\n-o\n-\n--\n"
            "https://twitch.tv/abc\n");
  stop_ingest(*ingest);  // both ended: only collects them
}

TEST(Recorder, UnreadableLinkStillStartsAndEndsBySelf) {
  test::TempDir dir;
  std::filesystem::path ytdlp = test::write_script(dir.path() / "yt-dlp", "exit 1\n");
  // Starting succeeds because the script itself can be run; its exit status of 1 comes later.
  // ffmpeg then meets the end of an empty input and ends too, which is why the loop below needs no
  // stop.
  auto ingest = start_ingest("https://example.invalid/x", dir.path(), 2, std::nullopt, {"ffmpeg", ytdlp, {}});
  ASSERT_TRUE(ingest) << ingest.error();
  EXPECT_TRUE(wait_until([&] { return !ingest_running(*ingest); }, 10s));
  stop_ingest(*ingest);
}

TEST(Recorder, FfmpegThatCannotStartLeavesNoYtdlpBehind) {
  test::TempDir dir;
  // exec turns the shell into the sleep, so there is one process to end. Its 30 seconds outlast
  // the check, so a forgotten child would still be there to be found.
  std::filesystem::path ytdlp = test::write_script(dir.path() / "yt-dlp", "exec sleep 30\n");
  auto ingest =
      start_ingest("https://twitch.tv/abc", dir.path(), 2, std::nullopt, {dir.path() / "no-ffmpeg", ytdlp, {}});
  // The caller gets an error and no ingest, so it has nothing to pass to stop_ingest():
  // start_ingest() must clean up its own children before it returns.
  ASSERT_FALSE(ingest);
  EXPECT_EQ(ingest.error(), "No such file or directory");
  EXPECT_TRUE(no_children_left());
}

TEST(Recorder, ChildKilledFromOutsideShowsAsNotRunning) {
  test::TempDir dir;
  auto ingest = start_ingest("test:", dir.path(), 2, std::nullopt, kSystemTools);
  ASSERT_TRUE(ingest) << ingest.error();
  ASSERT_TRUE(ingest_running(*ingest));
  ::kill(ingest->children[0].pid(), SIGKILL);
  // A signal takes effect a little after kill() returns, so the state is polled and not read once.
  EXPECT_TRUE(wait_until([&] { return !ingest_running(*ingest); }, 5s));
  stop_ingest(*ingest);  // no signal to a child already collected, no hang
  EXPECT_TRUE(ingest->children.empty());
}

// A disk that fills up ends the recorder as a broadcast's end does, so the
// stream shows as ended; starting another recorder there is refused with the
// reason, where it would only die at its first segment.
TEST(Recorder, AFullDiskEndsTheRecorderAndANewOneIsRefusedSayingWhy) {
  test::TempDir dir;
  // 12 << 20 is 12 MiB: room for the first segments, yet quick to fill.
  test::SmallDisk disk(dir.path() / "disk", 12 << 20);
  if (!disk.mounted()) KV_SKIP_UNLESS_TOOLS_REQUIRED(disk.why_not());
  auto ingest = start_ingest("test:", disk.path(), 2, std::nullopt, kSystemTools);
  ASSERT_TRUE(ingest) << ingest.error();
  // One finished segment proves that the recorder was working, so its end below comes from the
  // full disk and not from a failed start.
  ASSERT_TRUE(wait_until([&] { return csv_lines(ingest->csv) >= 1; }, 20s));
  const auto filler = disk.fill();
  EXPECT_TRUE(wait_until([&] { return !ingest_running(*ingest); }, 30s));
  // Collects the ended child first, so that no_children_left() below speaks only of the refused
  // start.
  stop_ingest(*ingest);

  auto refused = start_ingest("test:", disk.path(), 2, std::nullopt, kSystemTools);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "no queda espacio en el disco");
  EXPECT_TRUE(no_children_left());

  // With the space back, the same folder accepts a recorder again, even though the earlier run's
  // files are still in it: the refusal depends on the disk's state now and is not remembered.
  std::filesystem::remove(filler);
  auto again = start_ingest("test:", disk.path(), 2, std::nullopt, kSystemTools);
  ASSERT_TRUE(again) << again.error();
  stop_ingest(*again);
  EXPECT_TRUE(no_children_left());
}

}  // namespace
}  // namespace kv
