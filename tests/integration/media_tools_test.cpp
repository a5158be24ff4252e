/*
 * Checks how the engine runs yt-dlp, ffprobe and ffmpeg and how it reads what they answer. Some
 * tests generate short clips with known properties and compare them with what the probes and
 * renders report; others put a shell script in a tool's place, to fix its output and exit status
 * or to log its arguments. A FakeTool counts for its own scope, so it has to exist before the call
 * under test. The encoder choice is different: render_with_encoder stores it for the whole
 * process, and the tests that render must pass whatever an earlier one left there.
 */
#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "engine/base/process.h"
#include "engine/media/encode.h"
#include "engine/media/probe.h"
#include "engine/media/stills.h"
#include "engine/media/tool_lookup.h"
#include "support/edit_media.h"
#include "support/fake_tools.h"
#include "support/required_tools.h"
#include "support/temp_home.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace kv {
namespace {

// The error text of a result, empty on success.
template <typename Result>
std::string error_of(const Result& result) {
  // A call that unexpectedly succeeds becomes an empty string, so comparing it with the expected
  // message fails the test; calling error() on a std::expected that holds a value would be
  // undefined.
  return result ? std::string() : result.error();
}

// The line ending is dropped with its carriage return, so "True\r\n" gives "True". A non-zero exit
// status discards the output even when a complete line was printed. The 200000-character line
// would block the tool for good if the reader waited for its end before emptying the pipe.
TEST(YtdlpRead, GivesTheFirstLineOfASuccessfulAnswerOnly) {
  struct Case {
    std::string output;
    int exit_code;
    // std::nullopt means that the query failed, by its exit status or by bytes that are not UTF-8.
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"True\r\n", 0, "True"},
      {"https://cdn.example/a.m3u8\nhttps://cdn.example/b.m3u8\n", 0, "https://cdn.example/a.m3u8"},
      {"", 0, ""},  // an empty answer is an answer
      {"True\n", 1, std::nullopt},
      {"caf\xE9\n", 0, std::nullopt},                                  // not UTF-8
      {std::string(200000, 'x') + "\n", 0, std::string(200000, 'x')},  // more than a pipe holds
  };
  for (const auto& c : cases) {
    // Forty characters keep the trace readable for the 200000-character case.
    SCOPED_TRACE(c.output.substr(0, 40));
    test::FakeTool ytdlp("yt-dlp", test::printing_script(c.output, c.exit_code));
    EXPECT_EQ(ytdlp_read("--print", "is_live", "--skip-download", "https://www.twitch.tv/canal"), c.expected);
  }
}

// The last text argument is the link. Here it looks like an option, and the "--" placed in front
// of it keeps yt-dlp from parsing it as one. The caller's other arguments follow the three fixed
// flags in the order given.
TEST(YtdlpRead, PassesItsArgumentsBeforeTheLinkSeparator) {
  test::TempDir dir;
  // With no real tool to hand over to, the script prints nothing but succeeds, hence the empty
  // answer below and not a missing one.
  test::FakeTool ytdlp("yt-dlp", test::logging_script(dir.path() / "calls", std::nullopt));
  EXPECT_EQ(ytdlp_read("-g", "-f", "best", "--not-an-option"), "");
  const std::vector<std::vector<std::string>> expected = {
      {"--quiet", "--no-warnings", "--no-playlist", "-g", "-f", "best", "--", "--not-an-option"}};
  EXPECT_EQ(test::logged_calls(dir.path() / "calls"), expected);
}

TEST(YtdlpRead, AHangingQueryGivesNothingAtTheDeadlineAndLeavesNoProcess) {
  test::TempDir dir;
  const fs::path pid_file = dir.path() / "pid";
  test::FakeTool ytdlp("yt-dlp", test::hanging_script(pid_file));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(ytdlp_read("--print", "url", "-q", "https://example.invalid/x", 300ms), std::nullopt);
  // The limit is far above the 300 ms deadline, so that a slow machine does not fail the test.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
  const std::string pid = test::read_file(pid_file);
  // Without a pid the path below would be /proc/ itself, which exists, and the failure would point
  // at the wrong cause.
  ASSERT_FALSE(pid.empty());
  // A killed process keeps its /proc entry until its parent has waited for it, so this asks for
  // the process to be reaped as well as ended.
  EXPECT_FALSE(fs::exists("/proc/" + pid.substr(0, pid.find('\n'))));
}

TEST(YtdlpBaseCommand, NamesTheToolsFolderForFfmpeg) {
  const fs::path tools = test::shared_tools_dir();
  const std::vector<std::string> expected = {
      (tools / "yt-dlp").string(), "--quiet",     "--no-warnings", "--no-progress", "--no-playlist",
      "--ffmpeg-location",         tools.string()};
  if (!fs::exists(tools / "yt-dlp")) KV_SKIP_UNLESS_TOOLS_REQUIRED("yt-dlp is not installed");
  EXPECT_EQ(ytdlp_base_command(), expected);
}

// Where set-up has run, the application runs set-up's yt-dlp (not the
// system's), and that yt-dlp starts on Debian's Python with the JavaScript
// runtime that its configuration names.
TEST(SetUpYtdlp, IsTheOneTheApplicationRunsAndItFindsItsJavaScriptRuntime) {
  const fs::path set_up = fs::path(kSetupToolsDir) / "ytdlp" / "yt-dlp";
  if (!fs::exists(set_up)) KV_SKIP_UNLESS_TOOLS_REQUIRED("set-up's yt-dlp is not installed");
  EXPECT_EQ(tool_path_in(std::nullopt, "yt-dlp"), set_up);
  EXPECT_EQ(fs::read_symlink(test::shared_tools_dir() / "yt-dlp"), set_up);  // what these tests run

  test::TempHome home;  // no configuration of a user's
  // Without a link it prints how it is set up and stops (a usage error):
  // nothing is fetched.
  auto verbose = run({set_up.string(), "-v"});
  // The result holds a value once the process has run, whatever its exit status; that is why
  // status 2 is checked separately.
  ASSERT_TRUE(verbose) << verbose.error();
  EXPECT_EQ(verbose->status.describe(), "exit status: 2");
  // The text stops after "deno-" so that the check does not depend on Deno's version.
  EXPECT_NE(verbose->err.find("[debug] JS runtimes: deno-"), std::string::npos) << verbose->err;
}

// YouTube's player solver runs in the Deno beside set-up's yt-dlp on npm
// packages that set-up cached, so the application fetches no code when it
// runs: yt-dlp is given no remote component, the Deno it starts is pointed at
// that cache, the whole copy is root's and written by nobody else, and Deno
// finds the solver's packages there with --cached-only, as yt-dlp checks
// before it uses them, for a user who is not root (so nothing is written).
TEST(SetUpYtdlp, ItsDenoFindsTheSolversPackagesCachedAtSetUpAndFetchesNothing) {
  const fs::path set_up = fs::path(kSetupToolsDir) / "ytdlp" / "yt-dlp";
  if (!fs::exists(set_up)) KV_SKIP_UNLESS_TOOLS_REQUIRED("set-up's yt-dlp is not installed");
  const fs::path dir = set_up.parent_path();
  const fs::path cache = dir / "deno-cache";

  // yt-dlp asks the Deno it is given for its version: a stand-in in its place
  // records the DENO_DIR it was started with and hands over to the real one.
  test::TempHome home;
  // A DENO_DIR inherited from the caller could otherwise be what the script records, and the check
  // of the folder would prove nothing about yt-dlp.
  test::ScopedEnv callers_deno_dir("DENO_DIR", std::nullopt);
  test::TempDir tmp;
  const fs::path seen = tmp.path() / "deno-dir";
  // The value is written before exec, because exec replaces the shell and nothing after it would
  // run. "${DENO_DIR-}" gives an empty line when the variable is unset, which then fails the
  // comparison below. Passing on "$@" lets yt-dlp get the real Deno's answer.
  const fs::path deno =
      test::write_script(tmp.path() / "deno", "echo \"${DENO_DIR-}\" >" + test::shell_quote(seen.string()) + "\nexec " +
                                                  test::shell_quote((dir / "deno").string()) + " \"$@\"\n");
  // The runtime is given as a name and a path joined by a colon; without the path yt-dlp would not
  // start the script.
  auto verbose = run({set_up.string(), "-v", "--js-runtimes", "deno:" + deno.string()});
  ASSERT_TRUE(verbose) << verbose.error();
  EXPECT_NE(verbose->err.find("[debug] JS runtimes: deno-"), std::string::npos) << verbose->err;
  EXPECT_EQ(verbose->err.find("remote-components"), std::string::npos) << verbose->err;
  EXPECT_EQ(test::read_file(seen), cache.string() + "\n");

  // Collected first and compared once, so that a failure lists the offending paths together.
  std::vector<std::string> not_roots_alone;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    struct stat st {};
    // lstat examines a symlink itself and not its target, and Linux reports mode 0777 for one, so
    // a symlink below this folder is listed too. An entry that cannot be examined also counts as a
    // failure.
    if (::lstat(entry.path().c_str(), &st) != 0 || st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
      not_roots_alone.push_back(entry.path().string());
    }
  }
  EXPECT_EQ(not_roots_alone, std::vector<std::string>{});
  ASSERT_TRUE(fs::is_directory(cache / "npm"));

  // The options are the ones yt-dlp gives Deno to check for the packages.
  std::vector<std::string> argv;
  // As root, Deno could write to the cache in spite of its modes, so runuser switches to nobody,
  // and its "--" keeps Deno's flags from being read as runuser's. For another user argv stays
  // empty and the check runs directly.
  if (::geteuid() == 0) argv = {"/usr/sbin/runuser", "-u", "nobody", "--"};
  const std::vector<std::string> check = {
      (dir / "deno").string(),
      "run",
      "--ext=js",
      "--no-code-cache",
      "--no-prompt",
      "--no-remote",
      "--no-lock",
      "--node-modules-dir=none",
      "--no-config",
      "--cached-only",
      (dir / "yt_dlp/extractor/youtube/jsc/_builtin/vendor/yt.solver.deno.lib.js").string()};
  argv.insert(argv.end(), check.begin(), check.end());
  // Deno is started directly here, without yt-dlp to point it at the cache.
  test::ScopedEnv deno_dir("DENO_DIR", cache.string());
  RunOptions options;
  // The folder the tests were started in may be closed to the user nobody.
  options.spawn.cwd = "/";
  auto solver = run(argv, options);
  ASSERT_TRUE(solver) << solver.error();
  EXPECT_TRUE(solver->status.success()) << solver->status.describe();
  EXPECT_EQ(solver->err, "");  // yt-dlp takes anything Deno writes here as a failure
}

// The spec a clip is made from is also its expected result, so a new case needs no figures of its
// own.
TEST(Probe, MeasuresRealClips) {
  test::TempDir dir;
  struct Case {
    std::string name;
    test::ClipSpec options;
  };
  // MPEG-2 video gets a trailing empty field from ffprobe ("320x240x", "240,"),
  // in every container; in MPEG-TS its line comes twice (the program lists it).
  test::ClipSpec mpeg2;
  mpeg2.video_codec = "mpeg2video";
  test::ClipSpec recorded = mpeg2;  // a clip cut from the test signal: MPEG-2 in MP4, 720 high
  recorded.width = 1280;
  recorded.height = 720;
  test::ClipSpec wide;
  wide.width = 640;
  wide.height = 360;
  wide.seconds = 3;
  wide.audio = false;
  const Case cases[] = {
      {"h264.mp4", {}}, {"mpeg2.mpg", mpeg2}, {"mpeg2.mp4", recorded}, {"mpeg2.ts", mpeg2}, {"wide.mp4", wide}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path clip = dir.path() / c.name;
    auto made = test::make_test_clip(clip, c.options);
    ASSERT_TRUE(made) << made.error();
    auto secs = probe_duration(clip);
    ASSERT_TRUE(secs) << secs.error();
    // Whole video frames and audio packets need not end exactly at the requested length.
    EXPECT_NEAR(*secs, c.options.seconds, 0.1);
    auto size = probe_size(clip);
    ASSERT_TRUE(size) << size.error();
    EXPECT_EQ(*size,
              std::pair(static_cast<std::uint32_t>(c.options.width), static_cast<std::uint32_t>(c.options.height)));
    auto height = probe_height(clip);
    ASSERT_TRUE(height) << height.error();
    EXPECT_EQ(*height, static_cast<std::uint32_t>(c.options.height));
  }
}

// A file that is not media and a path with nothing there give the same fixed messages, so callers
// cannot tell the two apart by the text.
TEST(Probe, RefusesWhatItCannotRead) {
  test::TempDir dir;
  test::write_file(dir.path() / "notes.txt", "not a video");
  for (const fs::path& file : {dir.path() / "notes.txt", dir.path() / "missing.mp4"}) {
    SCOPED_TRACE(file.string());
    EXPECT_EQ(error_of(probe_duration(file)), "could not read the video length");
    EXPECT_EQ(error_of(probe_size(file)), "could not read the video size");
  }
}

TEST(Probe, ReadsFfprobeOutputForms) {
  using Size = std::pair<std::uint32_t, std::uint32_t>;
  struct Case {
    std::string output;
    std::expected<double, std::string> secs;
    std::expected<Size, std::string> size;
    std::expected<std::uint32_t, std::string> height;
  };
  // The type deduced here carries a const char*, which converts to the std::string error of each
  // std::expected type in the table, whatever its value type.
  const std::unexpected length_error("could not read the video length");
  // Serves the height column too, since probe_height reports its failures with the size message.
  const std::unexpected size_error("could not read the video size");
  const Case cases[] = {
      {"12.5\n", 12.5, size_error, size_error},
      {"1920x1080\n", length_error, Size{1920, 1080}, size_error},
      {"320x240x\n\n", length_error, Size{320, 240}, size_error},
      {"1280x720x\n\n\n1280x720x\n\n", length_error, Size{1280, 720}, size_error},  // MPEG-TS: the program's copy
      {"720,\n\n", length_error, size_error, 720u},
      {"720,\n\n\n720,\n\n", length_error, size_error, 720u},
      {"720,,\n", length_error, size_error, 720u},
      {" 7 \r\n", 7.0, size_error, 7u},
      {"N/A\n", length_error, size_error, size_error},
      {"", length_error, size_error, size_error},
      {"12.5s\n", length_error, size_error, size_error},
      {"1920\n", 1920.0, size_error, 1920u},
      {"1920x\n", length_error, size_error, size_error},
      {"x1080\n", length_error, size_error, size_error},
      {",720\n", length_error, size_error, size_error},
      {"720,1\n", length_error, size_error, size_error},
      {"-1x5\n", length_error, size_error, size_error},
      {"-720\n", -720.0, size_error, size_error},
      {"4294967296x5\n", length_error, size_error, size_error},  // wider than 32 bits
      {"10x20x30\n", length_error, size_error, size_error},
  };
  for (const auto& c : cases) {
    // PrintToString shows line endings as escapes, which tells cases apart that differ just in
    // those.
    SCOPED_TRACE(testing::PrintToString(c.output));
    test::FakeTool ffprobe("ffprobe", test::printing_script(c.output));
    // Whole std::expected objects are compared, so a value where an error is due fails, and so
    // does the wrong message.
    EXPECT_EQ(probe_duration("any.mp4"), c.secs);
    EXPECT_EQ(probe_size("any.mp4"), c.size);
    EXPECT_EQ(probe_height("any.mp4"), c.height);
  }
}

// An unreadable file is an error for probe_duration_and_sound but a plain false for
// probe_has_stream, as notes.txt shows. The song has a length and sound but no picture, so asking
// for its height is an error.
TEST(Probe, LengthSoundPictureAndHeightOfRealFiles) {
  test::TempDir dir;
  const fs::path both = dir.path() / "both.mp4";
  const fs::path mute = dir.path() / "mute.mp4";
  const fs::path song = dir.path() / "song.m4a";
  ASSERT_TRUE(test::make_test_clip(both, {.seconds = 2, .height = 180}));
  // Fields not named keep ClipSpec's defaults; the table below relies on the default height of 240
  // for this clip.
  ASSERT_TRUE(test::make_test_clip(mute, {.seconds = 3, .audio = false}));
  ASSERT_TRUE(test::make_song(song, 1));
  test::write_file(dir.path() / "notes.txt", "not a video");
  struct Case {
    fs::path file;
    std::optional<double> secs;  // nothing: "could not read the video length"
    bool sound, picture;
    std::optional<std::uint32_t> height;
  };
  const Case cases[] = {
      {both, 2, true, true, 180},
      {mute, 3, false, true, 240},
      {song, 1, true, false, std::nullopt},
      {dir.path() / "notes.txt", std::nullopt, false, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.filename().string());
    auto facts = probe_duration_and_sound(c.file);
    if (c.secs) {
      ASSERT_TRUE(facts) << facts.error();
      EXPECT_NEAR(facts->duration_secs, *c.secs, 0.1);
      EXPECT_EQ(facts->has_sound, c.sound);
    } else {
      EXPECT_EQ(error_of(facts), "could not read the video length");
    }
    EXPECT_EQ(probe_has_stream(c.file, "a"), c.sound);
    EXPECT_EQ(probe_has_stream(c.file, "v"), c.picture);
    if (c.height) {
      EXPECT_EQ(probe_height(c.file), *c.height);
    } else {
      EXPECT_EQ(error_of(probe_height(c.file)), "could not read the video size");
    }
  }
}

// Relies on h264_videotoolbox, an encoder of Apple's platforms, not working here: the first render
// tries it, fails and goes on with libx264, which is then stored. The script logs the arguments
// and hands over to the real ffmpeg, so both the calls and the finished files can be checked.
TEST(RenderWithEncoder, FallsBackToLibx264AndStartsThereFromThenOn) {
  test::TempDir dir;
  const fs::path input = dir.path() / "in.mp4";
  const fs::path logo = dir.path() / "logo.png";
  const fs::path log = dir.path() / "calls";
  auto made = test::make_test_clip(input);
  ASSERT_TRUE(made) << made.error();
  // A very short silent clip encoded as PNG serves as the logo picture.
  test::ClipSpec still;
  still.seconds = 0.04;
  still.audio = false;
  still.video_codec = "png";
  still.pixel_format = "rgb24";
  ASSERT_TRUE(test::make_test_clip(logo, still));
  // Installed after both clips are made, so that making them cannot add to the calls counted
  // below.
  test::FakeTool ffmpeg("ffmpeg", test::logging_script(log, test::real_tool("ffmpeg")));

  // The slot is process-wide: when an earlier test of this process already
  // stored libx264, the hardware attempt is rightly skipped.
  const bool fresh = !preferred_encoder();
  const fs::path trimmed = dir.path() / "trimmed.mp4";
  auto first = render_with_encoder(input, trimmed, "[0:v]scale=160:-2[out]", {}, TimeRange{0.5, 1.75});
  ASSERT_TRUE(first) << first.error();
  // Index 1 is libx264, the encoder tried after h264_videotoolbox.
  EXPECT_EQ(preferred_encoder(), 1u);
  // The time range stands before -i, so it limits what is read of the input, and is written with
  // three decimals. The question mark in "0:a?" makes sound optional, so that an input without it
  // can still be rendered.
  const std::vector<std::string> libx264_call = {"-hide_banner",
                                                 "-loglevel",
                                                 "error",
                                                 "-nostdin",
                                                 "-y",
                                                 "-ss",
                                                 "0.500",
                                                 "-to",
                                                 "1.750",
                                                 "-i",
                                                 input,
                                                 "-filter_complex",
                                                 "[0:v]scale=160:-2[out]",
                                                 "-map",
                                                 "[out]",
                                                 "-map",
                                                 "0:a?",
                                                 "-c:v",
                                                 "libx264",
                                                 "-preset",
                                                 "veryfast",
                                                 "-crf",
                                                 "20",
                                                 "-c:a",
                                                 "aac",
                                                 "-b:a",
                                                 "160k",
                                                 "-movflags",
                                                 "+faststart",
                                                 trimmed};
  auto calls = test::logged_calls(log);
  // With an empty slot the failed hardware attempt is logged first and libx264 second; with a
  // filled one there is a single call.
  ASSERT_EQ(calls.size(), fresh ? 2u : 1u);
  if (fresh) {
    std::vector<std::string> hardware_call = libx264_call;
    const auto encoder = std::find(hardware_call.begin(), hardware_call.end(), "libx264");
    // The two calls differ in the five arguments from "libx264" to the "20" of -crf. erase returns
    // the position after the removed ones, so the hardware options go in just before "-c:a".
    hardware_call.insert(hardware_call.erase(encoder, encoder + 5),
                         {"h264_videotoolbox", "-b:v", "10M", "-profile:v", "high"});
    EXPECT_EQ(calls[0], hardware_call);
  }
  EXPECT_EQ(calls.back(), libx264_call);
  auto secs = probe_duration(trimmed);
  ASSERT_TRUE(secs) << secs.error();
  // From 0.5 to 1.75 is 1.25 seconds.
  EXPECT_NEAR(*secs, 1.25, 0.1);
  // The pair of zeros turns a failed probe into an ordinary mismatch. The filter's -2 keeps the
  // shape with an even height, so a 4:3 picture 160 wide is 120 high.
  EXPECT_EQ(probe_size(trimmed).value_or(std::pair(0u, 0u)), std::pair(160u, 120u));

  // A later render with a further input goes straight to libx264.
  const fs::path branded = dir.path() / "branded.mp4";
  // Starts the count afresh, so that the single call expected below belongs to the second render.
  fs::remove(log);
  auto second = render_with_encoder(input, branded, "[0:v][1:v]overlay=10:10[out]", {logo}, std::nullopt);
  ASSERT_TRUE(second) << second.error();
  calls = test::logged_calls(log);
  ASSERT_EQ(calls.size(), 1u);
  // Five fixed arguments, -hide_banner to -y, come first. Without a time range the inputs follow
  // at once, at positions 5 to 8, and the main input must be first because the filter calls it
  // [0:v] and the logo [1:v].
  const std::vector<std::string> inputs(calls[0].begin() + 5, calls[0].begin() + 9);
  EXPECT_EQ(inputs, (std::vector<std::string>{"-i", input, "-i", logo}));
  EXPECT_NE(std::find(calls[0].begin(), calls[0].end(), "libx264"), calls[0].end());
  // The short logo does not shorten the result: overlay goes on showing the last picture of an
  // input that has ended.
  EXPECT_NEAR(probe_duration(branded).value_or(0), 2.0, 0.1);
}

// The loop in the script leaves the last argument, the output path, in $last. The expected result
// is the same whether the hardware encoder is tried first or the slot already holds libx264,
// because the message comes from the last attempt.
TEST(RenderWithEncoder, WhenEveryEncoderFailsNoOutputIsLeft) {
  test::TempDir dir;
  // The stand-in writes part of the output, then fails like ffmpeg does.
  test::FakeTool ffmpeg("ffmpeg",
                        "for last; do :; done\n"
                        "echo partial > \"$last\"\n"
                        "printf 'first complaint\\nUnknown encoder \\r\\n' >&2\n"
                        "exit 1");
  const fs::path output = dir.path() / "out.mp4";
  auto result = render_with_encoder(dir.path() / "in.mp4", output, "[0:v]null[out]", {}, std::nullopt);
  ASSERT_FALSE(result);
  // The message takes the last line of the tool's error output. Its carriage return and newline
  // are removed, but the space before them stays.
  EXPECT_EQ(result.error(), "libx264 failed: Unknown encoder ");
  EXPECT_FALSE(fs::exists(output));
}

TEST(RenderWithEncoder, AnFfmpegThatCannotStartStopsAtOnceAndDeletesNothing) {
  test::TempDir dir;
  test::FakeTool ffmpeg("ffmpeg", "exit 0");
  // Without an execute bit the file is found but cannot be started, not even by root.
  fs::permissions(ffmpeg.path(), fs::perms::owner_read | fs::perms::owner_write);
  const fs::path output = dir.path() / "out.mp4";
  // As no encoder has run, a file at the output path is an earlier result and must survive, unlike
  // the partial output in the test above.
  test::write_file(output, "earlier render");
  auto result = render_with_encoder(dir.path() / "in.mp4", output, "[0:v]null[out]", {}, std::nullopt);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Permission denied");
  EXPECT_EQ(test::read_file(output), "earlier render");
}

// A 640x360 clip scaled to 480 wide is 360 * 480 / 640 = 270 high.
TEST(MakeThumbnail, WritesA480WideJpeg) {
  test::TempDir dir;
  const fs::path clip = dir.path() / "clip.mp4";
  test::ClipSpec options;
  options.width = 640;
  options.height = 360;
  ASSERT_TRUE(test::make_test_clip(clip, options));
  const fs::path still = dir.path() / "clip.jpg";
  // The destination already exists, so the test also shows that an old still is replaced.
  test::write_file(still, "old still");
  auto made = make_thumbnail(clip, still);
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(*made, still);
  // JPEG data begins with these three bytes, so the content is checked and not just the file's
  // name.
  EXPECT_TRUE(test::read_file(still).starts_with("\xFF\xD8\xFF"));
  EXPECT_EQ(probe_size(still).value_or(std::pair(0u, 0u)), std::pair(480u, 270u));
}

// In the second script $$ is the shell's own process id, so it kills itself; an end by signal is
// worded differently from an exit status.
TEST(MakeThumbnail, ReportsHowFfmpegEnded) {
  test::TempDir dir;
  struct Case {
    std::string script;
    std::string error;
  };
  const Case cases[] = {
      {"exit 1", "ffmpeg exited with exit status: 1"},
      {"kill -9 $$", "ffmpeg exited with signal: 9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    // Lives for one pass of the loop, so the check after the loop runs the real ffmpeg again.
    test::FakeTool ffmpeg("ffmpeg", c.script);
    EXPECT_EQ(error_of(make_thumbnail(dir.path() / "clip.mp4", dir.path() / "clip.jpg")), c.error);
  }
  // And the real ffmpeg on a missing clip.
  EXPECT_EQ(error_of(make_thumbnail(dir.path() / "missing.mp4", dir.path() / "clip.jpg")),
            "ffmpeg exited with exit status: 1");
}

}  // namespace
}  // namespace kv
