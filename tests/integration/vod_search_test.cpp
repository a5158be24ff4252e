// The past-broadcast search with a stand-in yt-dlp that serves generated
// audio for the listening pass and a generated clip for each download; the
// listening, thumbnails and probes run the real ffmpeg.
#include "engine/vod/vod_search.h"

#include <fstream>
#include <iterator>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop/app_state.h"
#include "desktop/clips/clip_folders.h"
#include "engine/vod/vod_job.h"
#include "support/command_harness.h"
#include "support/fake_app_handle.h"
#include "support/fake_tools.h"
#include "support/temp_home.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// 8 kHz mono audio, quiet but for louder stretches [from, from + 1.5] s.
fs::path make_audio(const fs::path& file, int seconds, const std::vector<std::pair<double, double>>& loud) {
  std::string volume = "0.01";
  for (auto [from, gain] : loud) volume = fmt::format("if(between(t,{},{}),{},{})", from, from + 1.5, gain, volume);
  auto ffmpeg = test::real_tool("ffmpeg");
  EXPECT_TRUE(ffmpeg);
  auto made =
      run({ffmpeg->string(), "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
           fmt::format("sine=frequency=440:sample_rate=8000:samples_per_frame=8000:duration={}", seconds), "-af",
           fmt::format("volume='{}':eval=frame", volume), "-ac", "1", "-c:a", "pcm_s16le", file.string()});
  EXPECT_TRUE(made && made->status.success()) << (made ? made->err : made.error());
  return file;
}

// The stand-in writes its process ids with one echo: the file exists, empty,
// before the line is in it.
bool whole_line_in(const fs::path& file) {
  std::ifstream in(file);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  return !text.empty() && text.back() == '\n';
}

// The stand-in yt-dlp. "-o -" streams the audio ($audio) as `listen_script`
// says; a download copies the clip to the -o path (the template's "%%" read
// back as "%"), logs its section, and behaves as `fetch_script` says for the
// n-th download ($n).
struct FakeYtDlp {
  test::TempDir dir;
  fs::path audio, clip, log, sections;
  std::optional<test::FakeTool> tool;

  explicit FakeYtDlp(const std::string& fetch_script = "cp \"$clip\" \"$out\"",
                     const std::string& listen_script = "exec cat \"$audio\"") {
    clip = dir.path() / "clip.mp4";
    EXPECT_TRUE(test::make_test_clip(clip, {.seconds = 1, .width = 160, .height = 120}));
    audio = dir.path() / "audio.wav";
    log = dir.path() / "calls";
    sections = dir.path() / "sections";
    tool.emplace("yt-dlp", fmt::format(R"SH(for a in "$@"; do printf '%s\037' "$a"; done >> {log}; echo >> {log}
clip={clip}
audio={audio}
out=""; prev=""
for a in "$@"; do
  [ "$prev" = "-o" ] && out="$a"
  [ "$prev" = "--download-sections" ] && echo "$a" >> {sections}
  prev="$a"
done
if [ "$out" = "-" ]; then
{listen}
fi
out=$(printf '%s' "$out" | sed 's/%%/%/g')
mkdir -p "$(dirname "$out")"
n=$(wc -l < {sections})
{fetch})SH",
                                       fmt::arg("log", test::shell_quote(log.native())),
                                       fmt::arg("clip", test::shell_quote(clip.native())),
                                       fmt::arg("sections", test::shell_quote(sections.native())),
                                       fmt::arg("audio", test::shell_quote(audio.native())),
                                       fmt::arg("fetch", fetch_script), fmt::arg("listen", listen_script)));
  }
  std::vector<std::string> downloaded_sections() const {
    std::vector<std::string> out;
    std::ifstream in(sections);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
};

// Three stretches: at 20 s (too early for the detector: a fill-up), at 80 s
// (the loudest) and at 150 s.
void three_stretches(FakeYtDlp& yt) { make_audio(yt.audio, 180, {{20, 0.3}, {80, 1.0}, {150, 0.2}}); }

TEST(VodSearch, FindsTheLoudStretchesAndWritesEveryClip) {
  test::TempHome home;
  FakeYtDlp yt;
  three_stretches(yt);
  auto state = test::make_test_state();
  test::FakeAppHandle app;
  const std::string link = "https://www.twitch.tv/videos/123";
  auto out = test::invoke_command(*state, app, "vod_clips", fmt::format(R"({{"url":"  {}  ","count":3}})", link));
  ASSERT_TRUE(out.answered);
  ASSERT_TRUE(out.ok) << out.body;
  EXPECT_EQ(out.body, "3");
  EXPECT_FALSE(state->vod_running.load());

  EXPECT_EQ(yt.downloaded_sections(), (std::vector<std::string>{"*0.0-30.0", "*60.0-90.0", "*130.0-160.0"}));
  auto calls = test::logged_calls(yt.log);
  ASSERT_EQ(calls.size(), 4u);
  std::vector<std::string> listen_tail(calls[0].end() - 6, calls[0].end());
  EXPECT_EQ(listen_tail, (std::vector<std::string>{"-f", "ba/wa/w", "-o", "-", "--", link}));

  std::vector<std::string> progress;
  for (const auto& e : app.events_named("vod-progress")) progress.push_back(e.payload);
  EXPECT_EQ(progress, (std::vector<std::string>{
                          R"({"stage":"listening","secs":30.0})", R"({"stage":"listening","secs":60.0})",
                          R"({"stage":"listening","secs":90.0})", R"({"stage":"listening","secs":120.0})",
                          R"({"stage":"listening","secs":150.0})", R"({"stage":"fetching","n":1,"total":3})",
                          R"({"stage":"fetching","n":2,"total":3})", R"({"stage":"fetching","n":3,"total":3})"}));

  auto clips = app.events_named("vod-clip");
  ASSERT_EQ(clips.size(), 3u);
  const fs::path folder = home.clips_dir();
  std::string stamp;
  for (std::size_t i = 0; i < clips.size(); ++i) {
    auto info = nlohmann::json::parse(clips[i].payload);
    fs::path path = info["path"].get<std::string>();
    EXPECT_EQ(path.parent_path(), folder);
    auto name = path.filename().string();
    ASSERT_TRUE(name.starts_with("vod_") && name.ends_with(fmt::format("_{}.mp4", i + 1))) << name;
    if (stamp.empty()) stamp = name.substr(4, name.find('_', 4) - 4);
    EXPECT_EQ(name, fmt::format("vod_{}_{}.mp4", stamp, i + 1));  // one stamp for the whole search
    EXPECT_TRUE(fs::exists(path));
    EXPECT_TRUE(fs::exists(info["thumbnail"].get<std::string>()));
    EXPECT_EQ(info["streamId"], 0);
    EXPECT_EQ(info["url"], link);
    EXPECT_EQ(info["trigger"], "vod");
    EXPECT_NEAR(info["durationSecs"].get<double>(), 1.0, 0.2);  // probed, not the moment's length
    EXPECT_FALSE(info.contains("part"));
    // Only the detector's moments carry figures; the filled-in one has none.
    EXPECT_EQ(info.contains("highlight"), i > 0) << clips[i].payload;
  }
}

TEST(VodSearch, AFailedDownloadIsReportedAndTheOthersStillCount) {
  test::TempDir folder;
  FakeYtDlp yt(R"([ "$n" = 2 ] && exit 1
cp "$clip" "$out")");
  three_stretches(yt);
  std::vector<std::string> lines;
  VodEvents events;
  events.report = [&](std::string_view line) { lines.emplace_back(line); };
  VodRequest request{"https://youtu.be/abcdefghijk", 3, folder.path(), std::make_shared<std::atomic<bool>>(false)};
  auto written = vod_clips_job(request, events);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(*written, 2u);
  EXPECT_EQ(lines, (std::vector<std::string>{"vod moment 2 failed"}));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder.path()))
    if (entry.path().extension() == ".mp4")
      names.push_back(entry.path().filename().string().substr(entry.path().filename().string().rfind('_')));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"_1.mp4", "_3.mp4"}));
}

TEST(VodSearch, ShortAudioIsFilledFromItsLoudestStretchIntoAFolderWithPercentSigns) {
  test::TempDir base;
  const fs::path folder = base.path() / "100% %(title)s";
  fs::create_directories(folder);
  FakeYtDlp yt;
  make_audio(yt.audio, 24, {{10, 0.5}});  // 12 windows: too few for the detector
  VodRequest request{"https://youtu.be/abcdefghijk", 2, folder, std::make_shared<std::atomic<bool>>(false)};
  std::vector<ClipInfo> clips;
  VodEvents events;
  events.clip = [&](const ClipInfo& clip) { clips.push_back(clip); };
  auto written = vod_clips_job(request, events);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(*written, 1u);  // every other window lies within 10 s of the first stretch
  EXPECT_EQ(yt.downloaded_sections(), (std::vector<std::string>{"*0.0-20.0"}));
  ASSERT_EQ(clips.size(), 1u);
  EXPECT_EQ(clips[0].path.parent_path(), folder);
  EXPECT_TRUE(fs::exists(clips[0].path));
  EXPECT_FALSE(clips[0].highlight);
  auto calls = test::logged_calls(yt.log);
  ASSERT_EQ(calls.size(), 2u);
  auto o = std::find(calls[1].begin(), calls[1].end(), "-o");
  ASSERT_NE(o, calls[1].end());
  EXPECT_EQ(*(o + 1), ytdlp_output_template(clips[0].path));
  EXPECT_NE((o + 1)->find("100%% %%(title)s"), std::string::npos);
}

TEST(VodSearch, AnUnreadableLinkAnswersTheListeningText) {
  test::TempHome home;
  FakeYtDlp yt;
  // yt-dlp prints nothing and fails: ffmpeg reads no audio and fails too.
  test::FakeTool failing("yt-dlp", test::printing_script("", 1));
  auto state = test::make_test_state();
  test::FakeAppHandle app;
  auto out = test::invoke_command(*state, app, "vod_clips", R"({"url":"https://youtu.be/privado1234","count":2})");
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.body, "No pude escuchar el video. ¿El link es correcto y es público?");
  EXPECT_FALSE(state->vod_running.load());
  EXPECT_TRUE(app.events_named("vod-clip").empty());
}

TEST(VodSearch, CancelDuringADownloadKillsItsProcessGroupAndAnswersCancelado) {
  test::TempHome home;
  test::TempDir pids;
  const fs::path pid_file = pids.path() / "pids";
  // The first download writes its clip; the second starts a child of its own
  // and hangs.
  FakeYtDlp yt(fmt::format(R"([ "$n" = 1 ] && exec cp "$clip" "$out"
sleep 1000 &
echo "$$ $!" > {}
wait)",
                           test::shell_quote(pid_file.native())));
  three_stretches(yt);
  auto state = test::make_test_state();
  test::FakeAppHandle app;
  test::CommandOutcome search;
  std::thread running([&] {
    search = test::invoke_command(*state, app, "vod_clips", R"({"url":"https://youtu.be/abcdefghijk","count":3})");
  });
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!whole_line_in(pid_file) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(whole_line_in(pid_file));
  pid_t shell = 0, sleeper = 0;
  std::ifstream(pid_file) >> shell >> sleeper;
  ASSERT_GT(sleeper, 0);

  // A second search meanwhile is refused and leaves the first alone.
  auto second = test::invoke_command(*state, app, "vod_clips", R"({"url":"https://youtu.be/otherotherx","count":1})");
  EXPECT_EQ(second.body, "Ya estoy buscando momentos en otro video");

  EXPECT_TRUE(test::invoke_command(*state, app, "vod_cancel").ok);
  running.join();
  EXPECT_FALSE(search.ok);
  EXPECT_EQ(search.body, "Cancelado");
  EXPECT_TRUE(test::process_gone(shell, 2s));
  EXPECT_TRUE(test::process_gone(sleeper, 2s));
  EXPECT_FALSE(state->vod_running.load());
  // The clip written before the cancel stays, with its event.
  ASSERT_EQ(app.events_named("vod-clip").size(), 1u);
  EXPECT_TRUE(fs::exists(nlohmann::json::parse(app.events_named("vod-clip")[0].payload)["path"].get<std::string>()));

  // The next search is accepted again (and clears the cancel flag).
  test::FakeTool failing("yt-dlp", test::printing_script("", 1));
  auto next = test::invoke_command(*state, app, "vod_clips", R"({"url":"https://youtu.be/abcdefghijk","count":1})");
  EXPECT_EQ(next.body, "No pude escuchar el video. ¿El link es correcto y es público?");
  EXPECT_FALSE(state->vod_cancel->load());
}

TEST(VodSearch, CancelWhileListeningToAStalledStreamAnswersCancelado) {
  test::TempDir folder;
  const fs::path pid_file = folder.path() / "pids";
  // The audio arrives, then the stream stalls without ending.
  FakeYtDlp yt("cp \"$clip\" \"$out\"", fmt::format(R"(cat "$audio"
sleep 1000 &
echo "$$ $!" > {}
wait)",
                                                    test::shell_quote(pid_file.native())));
  make_audio(yt.audio, 40, {});
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  VodRequest request{"https://youtu.be/abcdefghijk", 2, folder.path(), cancel};
  std::atomic<int> reports{0};
  VodEvents events;
  events.listening = [&](double) { ++reports; };
  std::expected<std::uint64_t, std::string> result = 0;
  std::thread search([&] { result = vod_clips_job(request, events); });

  // Once ffmpeg has read what there is (a report at 30 s), cancel.
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while ((reports == 0 || !whole_line_in(pid_file)) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  pid_t shell = 0, sleeper = 0;
  std::ifstream(pid_file) >> shell >> sleeper;
  ASSERT_GT(sleeper, 0);
  cancel->store(true);
  search.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Cancelado");
  EXPECT_TRUE(test::process_gone(shell, 2s));
  EXPECT_TRUE(test::process_gone(sleeper, 2s));
  EXPECT_TRUE(yt.downloaded_sections().empty());
}

TEST(VodSearch, AFailedListeningGoesOnFromFifteenWindows) {
  // ffmpeg reads the whole audio but then exits unsuccessfully.
  auto real_ffmpeg = test::real_tool("ffmpeg");
  ASSERT_TRUE(real_ffmpeg);
  test::FakeTool ffmpeg("ffmpeg", fmt::format(R"(case " $* " in
  *" pipe:0 "*) {0} "$@"; exit 1 ;;
esac
exec {0} "$@")",
                                              test::shell_quote(real_ffmpeg->native())));
  struct Case {
    int seconds;  // 2-second windows: seconds / 2
    std::expected<std::uint64_t, std::string> answer;
    std::size_t downloads;
  };
  const std::vector<Case> cases = {
      {30, 1u, 1},
      {28, std::unexpected(std::string("No pude escuchar el video. ¿El link es correcto y es público?")), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    test::TempDir folder;
    FakeYtDlp yt;
    make_audio(yt.audio, c.seconds, {{10, 0.5}});
    VodRequest request{"https://youtu.be/abcdefghijk", 1, folder.path(), std::make_shared<std::atomic<bool>>(false)};
    EXPECT_EQ(vod_clips_job(request, {}), c.answer);
    EXPECT_EQ(yt.downloaded_sections().size(), c.downloads);
  }
}

}  // namespace
}  // namespace kv
