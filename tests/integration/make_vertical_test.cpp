// make_vertical end to end through the command layer, with the real ffmpeg
// and a stand-in whisper-cli: what the file holds, what a failure keeps and
// leaves, odd clip names and two renders at once.
#include "desktop/editing/make_vertical.h"

#include <cmath>
#include <future>
#include <optional>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine/base/process.h"
#include "engine/media/stills.h"
#include "engine/render/png_io.h"
#include "support/command_harness.h"
#include "support/edit_media.h"
#include "support/fake_app_handle.h"
#include "support/fake_tools.h"
#include "support/temp_home.h"
#include "support/whisper_stand_in.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

// The length check allows one frame of difference, 1 / 25 = 0.04 s.
constexpr int kRate = 25;

std::string ffmpeg() { return test::real_tool("ffmpeg")->native(); }

// A solid blue 640 x 360 clip with a tone that is quiet but for one loud
// stretch from 2.0 to 2.5 s (the zoom's moment).
void make_blue_clip(const fs::path& file, double seconds) {
  // The volume filter works out its expression once by default. With eval=frame it follows t, so
  // the level rises to 1 between 2.0 and 2.5 s and is 0.02 elsewhere. The single quotes keep the
  // commas inside the expression from being read as filter separators.
  auto made = run(make_argv(
      {ffmpeg(), "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
       fmt::format("color=c=0x2040a0:size=640x360:rate={}:duration={}", kRate, seconds), "-f", "lavfi", "-i",
       fmt::format("sine=frequency=440:sample_rate=48000:duration={},volume='if(between(t,2,2.5),1,0.02)':eval=frame",
                   seconds),
       "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", file.native()}));
  // A failed ASSERT returns from this helper only, but gtest then skips the test body, because the
  // failure happened during SetUp.
  ASSERT_TRUE(made && made->status.success()) << (made ? made->err : made.error());
}

// One frame at time t as 1080 x 1920 RGB bytes.
std::string frame_at(const fs::path& video, double t) {
  // A frame is 1080 * 1920 * 3 = 6220800 bytes with no header, which is what pixel() relies on
  // when it computes offsets. A failed run records a test failure and hands back whatever output
  // there was.
  auto got = run(make_argv({ffmpeg(), "-hide_banner", "-loglevel", "error", "-nostdin", "-ss", fmt::format("{:.3f}", t),
                            "-i", video.native(), "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"}));
  EXPECT_TRUE(got && got->status.success());
  return got ? got->out : std::string();
}

// Ints rather than bytes, so that -1 can mark a missing pixel and near() can subtract without
// wrapping.
struct Rgb {
  int r, g, b;
};
// Rows are 1080 pixels of 3 bytes: (100, 1306) starts at byte (1306 * 1080 + 100) * 3 = 4231740.
// Bytes go through unsigned char because 0xa0 in a signed char would read as -96.
Rgb pixel(const std::string& frame, int x, int y) {
  const std::size_t at = (static_cast<std::size_t>(y) * 1080 + x) * 3;
  // Past the end of a short or empty frame the answer is -1 in every channel. That is near neither
  // blue (green is 65 away, over the 40 allowed) nor red, so a missing frame counts as ink and
  // fails the checks that expect none.
  if (at + 2 >= frame.size()) return {-1, -1, -1};
  return {static_cast<unsigned char>(frame[at]), static_cast<unsigned char>(frame[at + 1]),
          static_cast<unsigned char>(frame[at + 2])};
}
// Every channel has to be within the tolerance. The margin is there because the colours went
// through yuv420p and a lossy encoder and do not come back exact.
bool near(Rgb p, Rgb want, int tolerance = 40) {
  return std::abs(p.r - want.r) <= tolerance && std::abs(p.g - want.g) <= tolerance &&
         std::abs(p.b - want.b) <= tolerance;
}

// ffprobe prints the fields in its own order, not in the order asked for, so expected strings must
// follow its output: codec, width, height, then pixel format.
std::string probe(const fs::path& video, std::string_view entries) {
  auto got = run(make_argv({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", entries, "-of",
                            "csv=p=0", video.native()}));
  return got ? got->out : "";
}

// Hashes the audio packets as stored, without decoding them. Equal sums for clip and vertical mean
// the sound was copied across; encoding it again would change the packets.
std::string audio_md5(const fs::path& video) {
  auto got = run(make_argv({ffmpeg(), "-hide_banner", "-loglevel", "error", "-nostdin", "-i", video.native(), "-map",
                            "0:a", "-c", "copy", "-f", "md5", "-"}));
  return got && got->status.success() ? got->out : "failed";
}

// Entries of the folder whose names start with the prefix.
std::vector<std::string> entries_starting(const fs::path& folder, std::string_view prefix) {
  std::vector<std::string> found;
  std::error_code ec;
  // With the error code overload a folder that cannot be opened gives an empty list instead of an
  // exception. An empty prefix matches every name.
  for (const auto& e : fs::directory_iterator(folder, ec))
    if (e.path().filename().native().starts_with(prefix)) found.push_back(e.path().filename());
  return found;
}

// Child processes of this process still there (zombies included).
int own_children() {
  int count = 0;
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::string name = e.path().filename();
    // Only the all-digit names in /proc are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = test::read_file(e.path() / "stat");
    // The program name sits in parentheses and may itself hold blanks or ')', so parsing starts
    // after the last one: in "42 (a) b) S 7" the state is S and the parent is 7. Text without any
    // ')' is skipped.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    int ppid = 0;
    char state = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == ::getpid()) ++count;
  }
  return count;
}

// Members are initialised in the order written, so home has to stay first: the clips folder, the
// clip, the subtitle file and the log path are all derived from it.
class MakeVertical : public ::testing::Test {
 protected:
  test::TempHome home;
  test::FakeAppHandle app;
  std::unique_ptr<AppState> state = test::make_test_state();
  fs::path clips = home.clips_dir();
  fs::path clip = clips / "clip_1_100.mp4";
  fs::path srt = home.path() / "words.srt";
  fs::path whisper_log = home.path() / "whisper.log";

  void SetUp() override {
    fs::create_directories(clips);
    make_blue_clip(clip, 4);
    // A model file: only its presence counts here.
    fs::create_directories(home.data_dir() / "models");
    test::write_file(home.data_dir() / "models" / "ggml-base.bin", "model");
  }

  test::CommandOutcome call(std::string args) {
    return test::invoke_command(*state, app, "make_vertical", std::move(args), false, std::chrono::minutes(5));
  }
  // The rest is spliced in as raw JSON and must bring its own leading comma: ,"layout":"blur"
  // gives {"path":"...","layout":"blur"}.
  std::string args(const fs::path& path, std::string_view rest) {
    std::string out = R"({"path":)";
    append_path(out, path);
    return out + std::string(rest) + "}";
  }
  // Escapes quotes and backslashes and passes other bytes through, so UTF-8 names arrive
  // unchanged. A name with control characters would not give valid JSON.
  static void append_path(std::string& out, const fs::path& path) {
    out += '"';
    for (char c : path.native()) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  // Goes through the brand command rather than writing the file, so the brand's own record of
  // having a logo is set as well.
  void set_logo() {
    RgbaImage red = transparent_image(100, 100);
    // Steps pixel by pixel over four bytes, setting only red and alpha. The logo check later
    // expects pure red, so green and blue have to be zero from the start.
    for (std::size_t i = 0; i < red.rgba.size(); i += 4) red.rgba[i] = 255, red.rgba[i + 3] = 255;
    auto png = encode_png(red);
    ASSERT_TRUE(png);
    const fs::path file = home.path() / "logo.png";
    test::write_file(file, *png);
    // Without -w0 base64 breaks its output into lines, and a raw line break inside the JSON string
    // below would make the request invalid.
    auto b64 = run(make_argv({"base64", "-w0", file.native()}));
    ASSERT_TRUE(b64 && b64->status.success());
    auto set = test::invoke_command(*state, app, "brand_set_logo", R"({"pngBase64":")" + b64->out + R"("})");
    ASSERT_TRUE(set.ok) << set.body;
  }
};

TEST_F(MakeVertical, BlurZoomWordCaptionsAndLogo) {
  // Words from 0.5 s on; nothing is said before.
  test::write_file(srt, test::word_srt({"hola", "mundo", "esto", "es", "una", "prueba"}, 0.5, 0.45, 0.4));
  test::FakeTool whisper("whisper-cli", test::whisper_stand_in(srt, whisper_log));
  set_logo();

  auto got = call(args(clip, R"(,"layout":"blur","captions":true,"animated":true,"punch":true,"style":"classic")"));
  ASSERT_TRUE(got.ok) << got.body;
  const fs::path out = clips / "clip_1_100_9x16.mp4";
  // Compares the start of the reply exactly, up to the captions field. The fragments checked next
  // leave whatever stands between the captions count and the encoder open.
  EXPECT_EQ(got.body.substr(0, got.body.find(",\"captions\"")),
            R"({"path":")" + out.string() + R"(","thumbnail":")" + (clips / "clip_1_100_9x16.jpg").string() + "\"");
  EXPECT_NE(got.body.find(R"("captions":6,)"), std::string::npos) << got.body;
  EXPECT_NE(got.body.find(R"("encoder":"libx264","framing":"blur"})"), std::string::npos) << got.body;

  EXPECT_EQ(probe(out, "stream=codec_name,pix_fmt,width,height"), "h264,1080,1920,yuv420p\n");
  auto source_length = run(make_argv({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                                      "csv=p=0", clip.native()}));
  auto output_length = run(make_argv({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                                      "csv=p=0", out.native()}));
  EXPECT_NEAR(std::stod(output_length->out), std::stod(source_length->out), 1.0 / kRate);
  EXPECT_EQ(audio_md5(out), audio_md5(clip));

  // The clip's 0x2040a0 split into channels. A solid picture keeps its colour when scaled, blurred
  // or zoomed, so another colour in the frame has to come from something drawn on top.
  const Rgb blue{0x20, 0x40, 0xa0};
  // Before the first word the caption band shows the picture; during a word
  // the text (white, the current word yellow) and its black outline are there.
  const std::string before = frame_at(out, 0.2);
  const std::string during = frame_at(out, 0.7);
  // Every second pixel of the band is sampled: 72 rows by 440 columns, 31680 points. The 500 asked
  // for during a word is under 2 % of them, enough to prove text without depending on the exact
  // shapes of the letters.
  int ink_before = 0, ink_during = 0;
  for (int y = 1306; y < 1450; y += 2) {
    for (int x = 100; x < 980; x += 2) {
      ink_before += !near(pixel(before, x, y), blue);
      ink_during += !near(pixel(during, x, y), blue);
    }
  }
  EXPECT_EQ(ink_before, 0);
  EXPECT_GT(ink_during, 500);
  // Above the captions and away from the logo: only the picture.
  int ink_elsewhere = 0;
  for (int y = 400; y < 1250; y += 8)
    for (int x = 0; x < 1080; x += 8) ink_elsewhere += !near(pixel(during, x, y), blue);
  EXPECT_EQ(ink_elsewhere, 0);
  // The logo (the brand's 0.08 of the height): 154 rows high, 4 % of the
  // width from the right, 5 % of the height from the top.
  const int logo_right = 1080 - static_cast<int>(1080 * 0.04), logo_top = 96;
  // The square logo covers columns 883 to 1036 and rows 96 to 249: 4 % of 1080 is 43.2, cut to 43,
  // and 1080 - 43 = 1037. The first probe is its middle, (960, 173); the others lie 6 or so pixels
  // outside the top, bottom and right edges, which pins both size and place.
  EXPECT_TRUE(near(pixel(during, logo_right - 77, logo_top + 77), {255, 0, 0}));
  EXPECT_TRUE(near(pixel(during, logo_right - 77, logo_top - 6), blue));
  EXPECT_TRUE(near(pixel(during, logo_right - 77, logo_top + 154 + 6), blue));
  EXPECT_TRUE(near(pixel(during, logo_right + 6, logo_top + 77), blue));
  EXPECT_EQ(test::temporary_entries(fs::temp_directory_path(), "vertical"), std::vector<std::string>{});
  // The thumbnail is the still of the finished file, byte for byte.
  ASSERT_TRUE(make_thumbnail(out, home.path() / "fresh.jpg"));
  // EXPECT_TRUE on the comparison, not EXPECT_EQ, keeps a mismatch from printing two whole JPEG
  // files into the log.
  EXPECT_TRUE(test::read_file(clips / "clip_1_100_9x16.jpg") == test::read_file(home.path() / "fresh.jpg"));
  EXPECT_EQ(test::temporary_entries(clips, "output"), std::vector<std::string>{});

  // With logoOnVertical off the brand's logo stays off verticals.
  ASSERT_TRUE(test::invoke_command(*state, app, "brand_set", R"({"brand":{"logoOnVertical":false}})").ok);
  // The same clip gives the same output name, so this render replaces the one checked above and
  // out now shows the new picture.
  got = call(args(clip, R"(,"layout":"blur","captions":false,"punch":false)"));
  ASSERT_TRUE(got.ok) << got.body;
  EXPECT_TRUE(near(pixel(frame_at(out, 0.7), logo_right - 77, logo_top + 77), blue));

  // A second render starts from the encoder that worked.
  test::FakeTool logged("ffmpeg", test::logging_script(home.path() / "ffmpeg.log", test::real_tool("ffmpeg")));
  got = call(args(clip, R"(,"layout":"center","captions":false)"));
  ASSERT_TRUE(got.ok) << got.body;
  // VideoToolbox is Apple's encoder. The first reply named libx264, so no later ffmpeg start
  // should ask for the other one.
  for (const auto& call : test::logged_calls(home.path() / "ffmpeg.log"))
    for (const auto& arg : call) EXPECT_NE(arg, "h264_videotoolbox");
}

// One good render comes first and its bytes are kept. Each case then makes a render fail in
// another way and checks the message, the untouched earlier file, the absence of work files and
// that no child process remains.
TEST_F(MakeVertical, AFailedRenderKeepsTheEarlierVerticalAndLeavesNothing) {
  auto first = call(args(clip, R"(,"layout":"center","captions":false,"punch":false)"));
  ASSERT_TRUE(first.ok) << first.body;
  const fs::path out = clips / "clip_1_100_9x16.mp4";
  const std::string earlier = test::read_file(out);
  test::write_file(srt, test::word_srt({"hola"}, 0.5, 0.5, 0.4));

  // Missing, failing and hanging whisper-cli all have to end in this same message.
  const std::string whisper_text =
      "Falta whisper.cpp para los subtítulos (bash scripts/setup compila whisper-cli en /usr/local/libexec/kestravo)";
  // The real ffmpeg, but for the runs whose arguments match a shell pattern:
  // those hang without writing anything.
  const auto ffmpeg_hanging_on = [&](std::string_view pattern) {
    // "$*" joins the arguments with blanks, so a pattern such as *libx264* matches wherever the
    // word stands. exec puts sleep in the shell's own process; as a child of the shell it could
    // outlive it and keep the output pipes open.
    return fmt::format("case \"$*\" in {}) exec sleep 1000;; esac\nexec {} \"$@\"", pattern,
                       test::shell_quote(ffmpeg()));
  };
  struct Case {
    const char* what;
    std::string whisper;  // empty: cannot be started
    // Empty means the silent clip with captions on, instead of a request on the usual clip.
    std::string request;
    // Compared as a prefix, so a case can leave out the part of the message that comes from the
    // tool.
    std::string answer;
    std::string ffmpeg_hangs_on = "";  // a shell pattern over its arguments
    bool broken_logo = false;
  };
  const fs::path silent = clips / "silent.mp4";
  ASSERT_TRUE(test::make_test_clip(silent, {.seconds = 1, .audio = false}));
  const std::string hung_whisper = test::hanging_script(home.path() / "whisper.pid");
  const Case cases[] = {
      {"whisper-cli missing", "", R"(,"layout":"blur","captions":true)", whisper_text},
      {"no audio to transcribe", "exit 0", "", "No pude crear el vertical: ffmpeg could not extract audio"},
      {"whisper-cli fails", "exit 1", R"(,"layout":"face","captions":true,"animated":true)", whisper_text},
      // Hung tools end their step (the analyses that hang only cost the
      // render its framing and zoom, which the face framing tests show).
      {"whisper-cli hangs", hung_whisper, R"(,"layout":"center","captions":true,"punch":false)", whisper_text},
      {"audio extraction hangs", "exit 0", R"(,"layout":"center","captions":true,"punch":false)",
       "No pude crear el vertical: ffmpeg stalled", "*pcm_s16le*"},
      {"encode hangs", "exit 0", R"(,"layout":"center","captions":false,"punch":false)",
       "No pude crear el vertical: ffmpeg stalled", "*libx264*"},
      {"no usable logo", "exit 0", R"(,"layout":"center","captions":false)", "No pude crear el vertical: ", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::FakeTool whisper("whisper-cli", c.whisper.empty() ? "exit 0" : c.whisper);
    // Taking away the execute permission leaves the file in place but impossible to start.
    if (c.whisper.empty()) fs::permissions(whisper.path(), fs::perms::owner_read);
    std::optional<test::FakeTool> ffmpeg;
    if (!c.ffmpeg_hangs_on.empty()) ffmpeg.emplace("ffmpeg", ffmpeg_hanging_on(c.ffmpeg_hangs_on));
    // A short limit for the hung tool only: the real runs beside it keep
    // the usual ones, however busy the machine.
    std::optional<ScopedStallLimit> stall;
    std::optional<ScopedChildDeadline> deadline;
    if (!c.ffmpeg_hangs_on.empty()) stall.emplace(std::chrono::seconds(1));
    if (c.whisper == hung_whisper) deadline.emplace(ChildKind::transcribe, std::chrono::milliseconds(500));
    if (c.broken_logo) {
      // A logo file that is no picture at all makes the encode fail.
      set_logo();
      // Overwrites the stored file behind the command's back, after set_logo has made the brand
      // use a logo. The broken file stays for the rest of the test, so this case has to come last
      // or later renders could fail because of it.
      test::write_file(home.data_dir() / "brand" / "logo.png", "\x89PNG\r\n\x1a\nbroken");
    }
    auto got = c.request.empty() ? call(args(silent, R"(,"layout":"center","captions":true)"))
                                 : call(args(clip, c.request));
    EXPECT_FALSE(got.ok);
    EXPECT_TRUE(got.body.starts_with(c.answer)) << got.body;
    // Holds only if a new render takes over the final name after it has succeeded.
    EXPECT_EQ(test::read_file(out), earlier);
    EXPECT_EQ(entries_starting(clips, ".kestravo"), std::vector<std::string>{});
    EXPECT_EQ(test::temporary_entries(fs::temp_directory_path(), "vertical"), std::vector<std::string>{});
    // Zombies count too, so a hung tool must have been both killed and waited for by the time the
    // command answers.
    EXPECT_EQ(own_children(), 0);
  }
}

TEST_F(MakeVertical, OddNamesAndTwoRendersOfOneClipAtOnce) {
  // Quote, colon, brackets, semicolon and comma-like marks have a meaning in ffmpeg's filter
  // syntax, " -x" looks like an option and ñ is not ASCII. The name must come through all of that
  // and reappear with _9x16 added.
  const fs::path odd = clips / "it's: a [b];c -x ñ.mp4";
  fs::copy_file(clip, odd);
  test::write_file(srt, test::word_srt({"uno", "dos"}, 0.5, 0.5, 0.4));
  test::FakeTool whisper("whisper-cli", test::whisper_stand_in(srt, whisper_log));
  auto got = call(args(odd, R"(,"layout":"stacked","captions":true,"cam":[0.5,0,0.5,0.5])"));
  ASSERT_TRUE(got.ok) << got.body;
  EXPECT_NE(got.body.find(R"("captions":2,)"), std::string::npos) << got.body;
  EXPECT_NE(got.body.find(R"("framing":"facecam")"), std::string::npos) << got.body;
  EXPECT_TRUE(fs::exists(clips / "it's: a [b];c -x ñ_9x16.mp4"));

  // Both calls share the state, the clip and the output name. The async policy is needed for a
  // real overlap: the default one may put the work off until get() and run the two in turn.
  auto a = std::async(std::launch::async, [&] { return call(args(clip, R"(,"layout":"blur","captions":true)")); });
  auto b = std::async(std::launch::async, [&] { return call(args(clip, R"(,"layout":"blur","captions":true)")); });
  const auto ra = a.get(), rb = b.get();
  EXPECT_TRUE(ra.ok) << ra.body;
  EXPECT_TRUE(rb.ok) << rb.body;
  // Whichever render finished last, the file under the shared name has to be a whole, readable
  // video.
  EXPECT_EQ(probe(clips / "clip_1_100_9x16.mp4", "stream=width,height"), "1080,1920\n");
  EXPECT_EQ(entries_starting(clips, ".kestravo"), std::vector<std::string>{});
}

TEST_F(MakeVertical, ChecksComeFirstAndStartNothing) {
  test::FakeTool logged("ffmpeg", test::logging_script(home.path() / "ffmpeg.log", std::nullopt, 1));
  const fs::path outside = home.path() / "elsewhere.mp4";
  test::write_file(outside, "x");
  // SetUp put the model there. Without it only the request that passes the other checks and wants
  // captions gets as far as the model message.
  fs::remove(home.data_dir() / "models" / "ggml-base.bin");
  // Under a clip's name, a pipe nobody writes to would hold ffmpeg for ever.
  ASSERT_EQ(::mkfifo((clips / "pipe.mp4").c_str(), 0600), 0);
  fs::create_directories(clips / "Clientes");
  // The cases also fix the order of the checks. The last one has a missing clip, a wrong layout
  // and no model, and must report the clip. A pipe and a folder count as missing clips, and layout
  // names are case sensitive.
  const struct {
    std::string request;
    std::string answer;
  } cases[] = {
      {args(clips / "gone.mp4", R"(,"layout":"blur","captions":false)"), "El clip ya no existe"},
      {args(clips / "pipe.mp4", R"(,"layout":"center","captions":false)"), "El clip ya no existe"},
      {args(clips / "Clientes", R"(,"layout":"center","captions":false)"), "El clip ya no existe"},
      {args(outside, R"(,"layout":"blur","captions":false)"), "Ruta fuera de la carpeta de clips"},
      {args(clip, R"(,"layout":"Stacked","captions":false)"), "Formato no válido"},
      {args(clip, R"(,"layout":"","captions":false)"), "Formato no válido"},
      {args(clip, R"(,"layout":"stacked","captions":true)"), "Descarga primero el modelo de subtítulos"},
      {args(clips / "gone.mp4", R"(,"layout":"Stacked","captions":true)"), "El clip ya no existe"},
  };
  const auto before = entries_starting(clips, "");
  for (const auto& c : cases) {
    auto got = call(c.request);
    EXPECT_FALSE(got.ok);
    EXPECT_EQ(got.body, c.answer) << c.request;
  }
  EXPECT_FALSE(fs::exists(home.path() / "ffmpeg.log"));
  EXPECT_EQ(entries_starting(clips, ""), before);
  // Refused requests must not even create the brand folder.
  EXPECT_FALSE(fs::exists(home.data_dir() / "brand"));
}

}  // namespace
}  // namespace kv
