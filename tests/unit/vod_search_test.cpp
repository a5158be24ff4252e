/*
 * Checks the search for moments in a long video, from listening to naming the downloaded clips,
 * and the command that starts it. The choosing tests feed hand-made moments and loudness windows
 * to choose_vod_moments, which takes the best scores first and fills the remaining places with
 * loud stretches. The command test runs against a temporary home and a fake app, and covers
 * refusals and cancelling without letting a search start. It depends on two flags in the shared
 * state, vod_running and vod_cancel, and on the order in which the test sets them.
 */
#include "engine/vod/vod_search.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "desktop/app_state.h"
#include "support/command_harness.h"
#include "support/fake_app_handle.h"
#include "support/temp_home.h"

namespace kv {
namespace {

// 16000 samples at 8000 a second make one window of 2 s, the spacing quiet_audio uses for its
// samples.
TEST(VodListening, ListensInTwoSecondWindows) {
  EXPECT_EQ(vod_listen_filter(),
            "aresample=8000,pan=mono|c0=c0,asetnsamples=n=16000:p=0,astats=metadata=1:reset=1,"
            "ametadata=print:key=lavfi.astats.Overall.RMS_level");
}

// Sets loud_db to 1 so that a detector moment can be told from a filled-in stretch, which carries
// 0.
Moment moment(double start, double end, double score) {
  Moment m;
  m.start = start;
  m.end = end;
  m.score = score;
  m.loud_db = 1;
  return m;
}

// Builds an even background of -40 with one window every 2 s, then raises the given ones. Each
// loud time must be below the length, since t / 2 indexes the vector unchecked; 142 lands on index
// 71.
std::vector<LoudnessWindow> quiet_audio(double seconds, std::vector<std::pair<double, double>> loud) {
  std::vector<LoudnessWindow> samples;
  for (double t = 0; t < seconds; t += 2) samples.push_back({t, -40});
  for (auto [t, level] : loud) samples[static_cast<std::size_t>(t / 2)].level = level;
  return samples;
}

std::vector<std::pair<double, double>> spans(const std::vector<Moment>& moments) {
  std::vector<std::pair<double, double>> out;
  for (const auto& m : moments) out.emplace_back(m.start, m.end);
  return out;
}

TEST(VodChoosing, BestScoresThenLoudestStretchesApart) {
  // The best two by score (time order among equals), answered by start.
  auto best = choose_vod_moments({moment(10, 40, 3), moment(100, 140, 5), moment(200, 230, 3), moment(300, 330, 4)},
                                 quiet_audio(400, {}), 2);
  EXPECT_EQ(spans(best), (std::vector<std::pair<double, double>>{{100, 140}, {300, 330}}));

  // One detector moment at [100, 140]: windows at 95 and 145 are too close.
  auto filled =
      choose_vod_moments({moment(100, 140, 4)}, quiet_audio(400, {{96, -5}, {144, -6}, {300, -10}, {250, -12}}), 3);
  // A filled-in stretch runs from 20 s before its loud window to 10 s after the window's start:
  // 250 gives 230 to 260 and 300 gives 280 to 310. The louder windows at 96 and 144 lose because
  // their stretches would run into the moment. The answer is in order of start, not of loudness.
  EXPECT_EQ(spans(filled), (std::vector<std::pair<double, double>>{{100, 140}, {230, 260}, {280, 310}}));
  EXPECT_EQ(filled[1].score, 0);
  EXPECT_EQ(filled[1].loud_db, 0);  // filled-in stretches carry no figures

  // Two loud windows 40 s apart: only the louder (the quiet start fills up);
  // 42 s apart: both.
  EXPECT_EQ(spans(choose_vod_moments({}, quiet_audio(400, {{100, -5}, {140, -6}}), 2)),
            (std::vector<std::pair<double, double>>{{0, 10}, {80, 110}}));
  // Windows at 100 and 140 would give 80 to 110 and 120 to 150, only 10 s apart; moving the second
  // to 142 makes the gap 12 s, and both stay.
  EXPECT_EQ(spans(choose_vod_moments({}, quiet_audio(400, {{100, -5}, {142, -6}}), 2)),
            (std::vector<std::pair<double, double>>{{80, 110}, {122, 152}}));

  // Near the start the stretch begins at 0; equal levels go in time order.
  EXPECT_EQ(spans(choose_vod_moments({}, quiet_audio(20, {{4, -5}}), 1)),
            (std::vector<std::pair<double, double>>{{0, 14}}));
  // With equal levels the window at 0 wins and gives 0 to 10. The next far enough away is at 42,
  // hence 22 to 52; the one at 40 would start at 20, just 10 s after the first.
  EXPECT_EQ(spans(choose_vod_moments({}, quiet_audio(100, {}), 2)),
            (std::vector<std::pair<double, double>>{{0, 10}, {22, 52}}));
  // With neither moments nor audio there is nothing to fill from, and fewer results than asked for
  // is no error.
  EXPECT_TRUE(choose_vod_moments({}, {}, 3).empty());
}

TEST(VodFetching, SectionPathAndOutputTemplate) {
  // Times are rounded to one decimal: 12.34 becomes 12.3 and 42.36 becomes 42.4.
  EXPECT_EQ(vod_section(moment(60, 94, 1)), "*60.0-94.0");
  EXPECT_EQ(vod_section(moment(12.34, 42.36, 1)), "*12.3-42.4");
  EXPECT_EQ(vod_clip_path("/c", 1700000000123, 2), std::filesystem::path("/c/vod_1700000000123_2.mp4"));
  // yt-dlp reads % in an output template as the start of a field, so each one in the path is
  // doubled. A %% already in the path therefore becomes %%%%.
  EXPECT_EQ(ytdlp_output_template("/home/ana/100%/vod_1_1.mp4"), "/home/ana/100%%/vod_1_1.mp4");
  EXPECT_EQ(ytdlp_output_template("/c/%(title)s/%%/vod_1_1.mp4"), "/c/%%(title)s/%%%%/vod_1_1.mp4");
}

TEST(VodCommand, RefusesBadLinksCountsAndASecondSearch) {
  test::TempHome home;
  auto state = test::make_test_state();
  test::FakeAppHandle app;
  const std::string paste = "Pega el link de un directo pasado o video (https://…)";
  const struct {
    std::string url;
    std::uint64_t count;
  } refused[] = {
      {"https://" + std::string(493, 'a'), 3},  // 501 bytes
      {"https://x.tv/v", 0},
      {"https://x.tv/v", 13},
      {"http://x.tv/v", 3},
      {"HTTPS://x.tv/v", 3},
      {"https:/", 3},
      {"   ", 3},
  };
  // The link goes into the JSON unescaped, so the links in the table must hold no quotes or
  // backslashes.
  for (const auto& r : refused) {
    auto out =
        test::invoke_command(*state, app, "vod_clips", fmt::format(R"({{"url":"{}","count":{}}})", r.url, r.count));
    EXPECT_FALSE(out.ok) << r.url;
    EXPECT_EQ(out.body, paste) << r.url << " " << r.count;
  }
  // A refusal must leave the flag clear, or the next search would be told that another one is
  // running.
  EXPECT_FALSE(state->vod_running.load());

  state->vod_running = true;  // a search runs
  // Raised beforehand so that a refused command that reset the flag would show: clearing it would
  // undo a cancel meant for the running search.
  state->vod_cancel->store(true);
  auto busy = test::invoke_command(*state, app, "vod_clips", R"({"url":"  https://x.tv/v  ","count":12})");
  EXPECT_EQ(busy.body, "Ya estoy buscando momentos en otro video");
  EXPECT_TRUE(state->vod_running.load());  // left set for the running one
  EXPECT_TRUE(state->vod_cancel->load());  // and its cancel flag untouched
  EXPECT_TRUE(app.events().empty());

  state->vod_cancel->store(false);
  // Cancelling only raises the flag and answers null at once; vod_running is still set from above.
  auto cancel = test::invoke_command(*state, app, "vod_cancel");
  EXPECT_TRUE(cancel.ok);
  EXPECT_EQ(cancel.body, "null");
  EXPECT_TRUE(state->vod_cancel->load());
}

}  // namespace
}  // namespace kv
