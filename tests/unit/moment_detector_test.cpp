#include "engine/analysis/moment_detector.h"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace kv {
namespace {

constexpr double kQuiet = -20.0;

// Feeds count windows of len seconds from t on, all at one loudness; gives
// the moments that came out and moves t along.
std::vector<Moment> feed(MomentDetector& d, double& t, int count, double loud, double len = 2.0) {
  std::vector<Moment> out;
  for (int i = 0; i < count; ++i, t += len) {
    if (auto m = d.detect_moment(t, t + len, loud)) out.push_back(*m);
  }
  return out;
}

// A detector past its warm-up: 20 quiet windows, t = 40.
MomentDetector warmed_up(double& t) {
  MomentDetector d;
  t = 0.0;
  EXPECT_TRUE(feed(d, t, 20, kQuiet).empty());
  return d;
}

TEST(Quantile, PicksTheRoundedIndexOfTheSortedValues) {
  std::deque<double> ascending;
  for (int i = 1; i <= 120; ++i) ascending.push_back(i);
  struct Case {
    std::deque<double> values;
    double q;
    double expected;
  };
  const Case cases[] = {
      {{}, 0.5, 0.0},           {{4, 1, 3, 2}, 0.5, 3.0},  // even count: the upper middle value (index 1.5 -> 2)
      {{4, 1, 3, 2}, 0.0, 1.0}, {{4, 1, 3, 2}, 1.0, 4.0}, {ascending, 0.9, 108.0}, {{5, -1, 7}, 0.5, 5.0},
  };
  for (const auto& c : cases) EXPECT_EQ(quantile(c.values, c.q), c.expected) << c.q;
  // Negative zero sorts before positive zero.
  EXPECT_TRUE(std::signbit(quantile(std::vector<double>{0.0, -0.0}, 0.0)));
  EXPECT_FALSE(std::signbit(quantile(std::vector<double>{0.0, -0.0}, 1.0)));
}

TEST(Quantile, RobustZUsesTheMedianDeviationOrTheFloor) {
  EXPECT_DOUBLE_EQ(robust_z({}, 6.0, 2.0), 3.0);
  // median 3, deviations {2,1,0,1,2} -> mad 1 -> scale 1.4826
  EXPECT_DOUBLE_EQ(robust_z({1, 2, 3, 4, 5}, 3.0 + 1.4826 * 2, 0.5), 2.0);
  // A flat history has no spread: the floor decides.
  EXPECT_DOUBLE_EQ(robust_z({0.05, 0.05, 0.05}, 0.5, 0.03), 15.0);
}

TEST(MomentDetector, NothingOpensDuringTheFirstTwentyWindows) {
  MomentDetector d;
  // From the second window on, each is 10 dB above everything before it (score 5).
  for (int i = 0; i < 20; ++i) {
    EXPECT_FALSE(d.detect_moment(2.0 * i, 2.0 * i + 2.0, -200.0 + 10.0 * i));
    EXPECT_FALSE(d.open_moment) << i;
  }
  d.detect_moment(40.0, 42.0, 0.0);
  EXPECT_TRUE(d.open_moment);
}

TEST(MomentDetector, AScoreOfExactlyTheThresholdOpens) {
  struct Case {
    double loud;  // the baseline is -20 dB; half the excess is the score
    bool opens;
  };
  const Case cases[] = {{-14.0, true}, {-14.02, false}, {-8.0, true}};
  for (const auto& c : cases) {
    double t = 0;
    auto d = warmed_up(t);
    d.detect_moment(t, t + 2.0, c.loud);
    EXPECT_EQ(d.open_moment.has_value(), c.opens) << c.loud;
  }
}

TEST(MomentDetector, AMomentRunsFromPreRollToPostRoll) {
  double t = 0;
  auto d = warmed_up(t);
  EXPECT_TRUE(feed(d, t, 1, -10.0).empty());  // window 40..42 scores 5
  auto out = feed(d, t, 3, kQuiet);           // 42..48: still open
  EXPECT_TRUE(out.empty());
  out = feed(d, t, 1, kQuiet);  // 48..50 reaches the end
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].start, 20.0);
  EXPECT_EQ(out[0].end, 50.0);
  EXPECT_EQ(out[0].score, 5.0);
  EXPECT_EQ(out[0].loud_db, 10.0);  // the raw excess, not halved
  EXPECT_EQ(out[0].chat_ratio, 0.0);
  EXPECT_EQ(d.last_end, 50.0);
}

TEST(MomentDetector, StartNeverBeforeZeroNorBeforeThePreviousEnd) {
  // Half-second windows: the first scoring window starts 10 s in.
  MomentDetector d;
  double t = 0;
  feed(d, t, 20, kQuiet, 0.5);
  feed(d, t, 1, -10.0, 0.5);
  ASSERT_TRUE(d.open_moment);
  EXPECT_EQ(d.open_moment->start, 0.0);

  // Two-second windows: a second loud window right after the first moment.
  auto d2 = warmed_up(t);
  feed(d2, t, 1, -10.0);
  ASSERT_EQ(feed(d2, t, 4, kQuiet).size(), 1u);  // closes at 50
  feed(d2, t, 1, -10.0);                         // 50..52
  ASSERT_TRUE(d2.open_moment);
  EXPECT_EQ(d2.open_moment->start, 50.0);  // not 30

  // A window that starts before the previous end cannot open one.
  auto d3 = warmed_up(t);
  feed(d3, t, 1, -10.0);
  feed(d3, t, 4, kQuiet);
  d3.detect_moment(48.0, 50.0, 0.0);
  EXPECT_FALSE(d3.open_moment);
}

TEST(MomentDetector, MomentsOfContinuousActionAreCappedAtSixtySecondsAndAbut) {
  double t = 0;
  auto d = warmed_up(t);
  std::vector<Moment> out;
  double loud = kQuiet;
  for (int i = 0; i < 60; ++i, t += 2.0) {  // two minutes, every window 7 dB louder
    loud += 7.0;
    if (auto m = d.detect_moment(t, t + 2.0, loud)) out.push_back(*m);
  }
  ASSERT_GE(out.size(), 2u);
  EXPECT_EQ(out[0].start, 20.0);
  EXPECT_EQ(out[0].end, 80.0);
  for (std::size_t i = 1; i < out.size(); ++i) {
    EXPECT_EQ(out[i].start, out[i - 1].end);
    EXPECT_LE(out[i].end - out[i].start, 60.0);
  }
}

TEST(MomentDetector, HighlightTakesTheFiguresFieldByField) {
  const auto h = highlight_of(Moment{1, 2, 3, 4, 5, 6, 7});
  EXPECT_EQ((std::vector<double>{h.score, h.loud_db, h.chat_ratio, h.hype, h.action}),
            (std::vector<double>{3, 4, 5, 6, 7}));
}

TEST(MomentDetector, NonFiniteLoudnessCountsAsSilence) {
  for (double loud : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                      -std::numeric_limits<double>::infinity()}) {
    MomentDetector d;
    EXPECT_FALSE(d.detect_moment(0.0, 2.0, loud));
    ASSERT_EQ(d.volume_history.size(), 1u);
    EXPECT_EQ(d.volume_history.back(), -91.0);
  }
}

TEST(MomentDetector, HistoriesKeepTheLast120Windows) {
  MomentDetector d;
  for (int i = 0; i < 130; ++i) {
    d.pending_scene = 0.01;
    d.detect_moment(2.0 * i, 2.0 * i + 2.0, i);
  }
  EXPECT_EQ(d.volume_history.size(), 120u);
  EXPECT_EQ(d.volume_history.front(), 10.0);
  EXPECT_EQ(d.chat_history.size(), 120u);
  EXPECT_EQ(d.scene_history.size(), 120u);
  EXPECT_EQ(d.recent_chat.size(), 3u);
}

TEST(MomentDetector, SixRecentMessagesAreTheLeastThatCount) {
  struct Case {
    int messages;
    int hype;
    bool opens;
    double chat_ratio;
    double hype_ratio;
  };
  // Flat zero chat history: z = messages / 2, so six messages score 3.
  const Case cases[] = {{5, 5, false, 0, 0}, {6, 0, true, 6.0, 0.0}, {6, 3, true, 6.0, 0.5}};
  for (const auto& c : cases) {
    double t = 0;
    auto d = warmed_up(t);
    for (int i = 0; i < c.messages; ++i) d.add_chat(i < c.hype);
    d.detect_moment(t, t + 2.0, kQuiet);
    ASSERT_EQ(d.open_moment.has_value(), c.opens) << c.messages;
    if (!c.opens) continue;
    EXPECT_DOUBLE_EQ(d.open_moment->score, 3.0 + 2.0 * c.hype_ratio);
    EXPECT_DOUBLE_EQ(d.open_moment->chat_ratio, c.chat_ratio);
    EXPECT_DOUBLE_EQ(d.open_moment->hype_ratio, c.hype_ratio);
  }
}

TEST(MomentDetector, ChatCountsOverTheLastThreeWindows) {
  double t = 0;
  auto d = warmed_up(t);
  for (int i = 0; i < 3; ++i) {  // two messages in each of three windows
    d.add_chat(false);
    d.add_chat(false);
    d.detect_moment(t, t + 2.0, kQuiet);
    t += 2.0;
  }
  EXPECT_TRUE(d.open_moment);  // the third window sees six
  EXPECT_EQ(d.window_msgs, 0u);
}

TEST(MomentDetector, WithoutChatTheChatTermNeverCounts) {
  double t = 0;
  auto d = warmed_up(t);
  feed(d, t, 1, -10.0);
  auto out = feed(d, t, 4, kQuiet);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].chat_ratio, 0.0);
  EXPECT_EQ(out[0].hype_ratio, 0.0);
  EXPECT_FALSE(d.chat_seen);
}

TEST(MomentDetector, LowerWindowsExtendHigherOnesRaiseEveryFigure) {
  double t = 0;
  auto d = warmed_up(t);
  d.detect_moment(40.0, 42.0, -10.0);  // loudness: score 5, loud_db 10
  for (int i = 0; i < 6; ++i) d.add_chat(false);
  d.detect_moment(42.0, 44.0, kQuiet);  // chat only: score 3
  ASSERT_TRUE(d.open_moment);
  EXPECT_EQ(d.open_moment->end, 52.0);  // extended
  EXPECT_EQ(d.open_moment->score, 5.0);
  EXPECT_EQ(d.open_moment->chat_ratio, 0.0);  // figures of the lower window not taken

  d.detect_moment(44.0, 46.0, -8.0);  // loud and the same six messages: 6 + 3
  EXPECT_EQ(d.open_moment->score, 9.0);
  EXPECT_EQ(d.open_moment->loud_db, 12.0);
  EXPECT_EQ(d.open_moment->chat_ratio, 6.0);
  EXPECT_EQ(d.open_moment->end, 54.0);
}

TEST(MomentDetector, SceneChangeNeedsTwentyEarlierScoresAndAMinimum) {
  struct Case {
    int earlier;  // scene scores of 0.05 before the tested window
    double scene;
    double expected_z;
  };
  const Case cases[] = {
      {20, 0.5, 15.0},  // (0.5 - 0.05) / floor 0.03; the term is capped at 2.5
      {19, 0.5, 0.0},   // not enough history
      {20, 0.11, 0.0},  // below 0.12
  };
  for (const auto& c : cases) {
    MomentDetector d;
    double t = 0;
    for (int i = 0; i < 20; ++i, t += 2.0) {
      if (i >= 20 - c.earlier) d.pending_scene = 0.05;
      d.detect_moment(t, t + 2.0, kQuiet);
    }
    d.pending_scene = c.scene;
    d.detect_moment(t, t + 2.0, -19.0);  // 0.5 from loudness: 3.0 only with the full scene term
    EXPECT_EQ(d.open_moment.has_value(), c.expected_z > 0) << c.earlier << " " << c.scene;
    if (d.open_moment) {
      EXPECT_DOUBLE_EQ(d.open_moment->scene_z, c.expected_z);
      EXPECT_DOUBLE_EQ(d.open_moment->score, 3.0);
    }
    EXPECT_EQ(d.scene_history.size(), static_cast<std::size_t>(c.earlier + 1));
    EXPECT_FALSE(d.pending_scene);
  }
  // Without a measured score the scene history does not grow.
  MomentDetector d;
  d.detect_moment(0.0, 2.0, kQuiet);
  EXPECT_TRUE(d.scene_history.empty());
}

}  // namespace
}  // namespace kv
