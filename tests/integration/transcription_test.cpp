// Transcription with real ffmpeg: a stand-in whisper-cli checks the command
// line and the audio; the whisper-cli that set-up builds is checked against
// the same command line.
#include <optional>
#include <string_view>

#include <gtest/gtest.h>

#include "engine/base/process.h"
#include "engine/media/tool_lookup.h"
#include "engine/render/transcribe.h"
#include "support/fake_tools.h"
#include "support/temp_home.h"
#include "support/whisper_stand_in.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

class Transcription : public ::testing::Test {
 protected:
  test::TempDir dir;
  fs::path clip = dir.path() / "clip.mp4";
  fs::path work = dir.path() / "work";
  fs::path srt = dir.path() / "given.srt";
  fs::path log = dir.path() / "whisper.log";
  fs::path model = dir.path() / "ggml-base.bin";

  void SetUp() override {
    ASSERT_TRUE(test::make_test_clip(clip, {.seconds = 1}));
    fs::create_directories(work);
    test::write_file(model, "model");
  }
};

TEST_F(Transcription, RunsTheToolsWithTheirExactArgumentsAndReadsTheTranscript) {
  test::write_file(srt, "1\n00:00:00,000 --> 00:00:00,400\n- Hola\n\n2\n00:00:00,400 --> 00:00:00,700\n[Música]\n\n"
                        "3\n00:00:00,700 --> 00:00:01,000\n¿qué tal?\n");
  test::FakeTool whisper("whisper-cli", test::whisper_stand_in(srt, log));
  for (std::size_t max_segment : {22u, 1u}) {
    auto cues = transcribe(clip, model, work, max_segment);
    ASSERT_TRUE(cues) << cues.error();
    ASSERT_EQ(cues->size(), 2u);
    EXPECT_EQ((*cues)[0].text, "Hola");
    EXPECT_EQ((*cues)[1].text, "¿qué tal?");
    EXPECT_DOUBLE_EQ((*cues)[1].start, 0.7);
    auto calls = test::logged_calls(log);
    auto expected = whisper_command(model, work / "audio.wav", work / "captions", max_segment,
                                    whisper_threads(available_processors()));
    expected.erase(expected.begin());
    EXPECT_EQ(calls.back(), expected);
  }
  EXPECT_TRUE(fs::exists(work / "captions.srt"));
}

TEST_F(Transcription, FailuresNameTheirTool) {
  test::write_file(srt, "");
  const fs::path silent = dir.path() / "silent.mp4";
  ASSERT_TRUE(test::make_test_clip(silent, {.seconds = 1, .audio = false}));
  struct Case {
    const char* what;
    std::string script;  // empty: a whisper-cli that cannot be started
    fs::path clip;
    std::string error;
  };
  const Case cases[] = {
      {"no audio track", test::whisper_stand_in(srt, log), silent, "ffmpeg could not extract audio"},
      {"whisper fails", "exit 1", clip, "whisper-cli failed"},
      {"no transcript written", "exit 0", clip, "No such file or directory"},
      {"cannot start", "", clip, "whisper-cli not available: Permission denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::FakeTool whisper("whisper-cli", c.script.empty() ? "exit 0" : c.script);
    if (c.script.empty()) fs::permissions(whisper.path(), fs::perms::owner_read | fs::perms::owner_write);
    fs::remove(work / "captions.srt");
    auto cues = transcribe(c.clip, model, work, 22);
    ASSERT_FALSE(cues);
    EXPECT_EQ(cues.error(), c.error);
  }
}

TEST_F(Transcription, AToolThatHangsIsEndedAndNamed) {
  // An ffmpeg whose audio never grows is ended by the stall watch; a
  // whisper-cli that never answers by its deadline. Neither is left behind.
  const fs::path pid_file = dir.path() / "hanging.pid";
  struct Case {
    const char* tool;
    std::string error;
  };
  const Case cases[] = {{"ffmpeg", "ffmpeg stalled"}, {"whisper-cli", "whisper-cli timed out"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool);
    fs::remove(pid_file);
    test::FakeTool hanging(c.tool, test::hanging_script(pid_file));
    // Only the hung tool's limit is short: the real ffmpeg before a hung
    // whisper-cli keeps the usual one, however busy the machine.
    std::optional<ScopedStallLimit> stall;
    std::optional<ScopedChildDeadline> deadline;
    if (c.tool == std::string_view("ffmpeg"))
      stall.emplace(std::chrono::milliseconds(300));
    else
      deadline.emplace(ChildKind::transcribe, std::chrono::milliseconds(300));
    auto cues = transcribe(clip, model, work, 22);
    ASSERT_FALSE(cues);
    EXPECT_EQ(cues.error(), c.error);
    const auto pid = test::wait_for_pid(pid_file);
    ASSERT_TRUE(pid);
    EXPECT_TRUE(test::process_gone(*pid));
  }
}

// The whisper-cli that set-up builds (or the user's own on the search path).
TEST_F(Transcription, TheInstalledWhisperCliTakesTheseArguments) {
  const fs::path tool = tool_path("whisper-cli");
  auto help = run({tool.native(), "--help"});
  ASSERT_TRUE(help) << "no whisper-cli: run scripts/setup (" << help.error() << ")";
  const std::string text = help->out + help->err;
  for (const char* flag : {" -m ", " -f ", " -l ", " -osrt", " -ml ", " -sow", " -np", " -t ", " -of "})
    EXPECT_NE(text.find(flag), std::string::npos) << flag;
  // With a model that is not there it fails, which the command turns into the
  // whisper.cpp text.
  fs::remove(model);
  auto cues = transcribe(clip, model, work, 1);
  ASSERT_FALSE(cues);
  EXPECT_EQ(cues.error(), "whisper-cli failed");
}

}  // namespace
}  // namespace kv
