// Handing the still a measuring run made to the preview that asks for it: when
// to wait for the run, when to make a still of its own instead.
#include "engine/capture/preview_stills.h"

#include <future>
#include <thread>

#include <gtest/gtest.h>

namespace kv {
namespace {

using namespace std::chrono_literals;

Segment seg(int i) { return {"/s/seg_" + std::to_string(i) + ".ts", 2.0 * i, 2.0 * i + 2.0}; }

TEST(PreviewStills, MakesStillsForAWhileAfterEachAsk) {
  PreviewStills stills;
  const auto now = PreviewStills::Clock::now();
  EXPECT_FALSE(stills.wanted(now));
  stills.want(now);
  EXPECT_TRUE(stills.wanted(now + PreviewStills::kKeepMaking - 1ms));
  EXPECT_FALSE(stills.wanted(now + PreviewStills::kKeepMaking));
}

TEST(PreviewStills, AnswersAtOnceWhenTheRunHasDecided) {
  PreviewStills stills;
  stills.measuring(seg(0), true);
  stills.measured(seg(0), "jpeg 0");
  stills.measuring(seg(1), false);
  // Made: the bytes, as often as asked.
  EXPECT_EQ(stills.take(seg(0), 1h), "jpeg 0");
  EXPECT_EQ(stills.take(seg(0), 1h), "jpeg 0");
  // Being measured without a still: nothing to wait for.
  EXPECT_EQ(stills.take(seg(1), 1h), std::nullopt);
  stills.measured(seg(1), std::nullopt);
  EXPECT_EQ(stills.take(seg(1), 1h), std::nullopt);
  // Measured with a still that did not come out.
  stills.measuring(seg(2), true);
  stills.measured(seg(2), std::nullopt);
  EXPECT_EQ(stills.take(seg(2), 1h), std::nullopt);
  // An older segment whose still was replaced by a newer one's.
  stills.measuring(seg(3), true);
  stills.measured(seg(3), "jpeg 3");
  EXPECT_EQ(stills.take(seg(0), 1h), std::nullopt);
}

TEST(PreviewStills, WaitsForTheRunUnderWayOrStillToCome) {
  for (const bool started : {true, false}) {
    SCOPED_TRACE(started ? "under way" : "still to come");
    PreviewStills stills;
    stills.measuring(seg(0), true);
    stills.measured(seg(0), "jpeg 0");
    if (started) stills.measuring(seg(1), true);
    auto taken = std::async(std::launch::async, [&] { return stills.take(seg(1), 1h); });
    if (!started) stills.measuring(seg(1), true);
    stills.measured(seg(1), "jpeg 1");
    EXPECT_EQ(taken.get(), "jpeg 1");
  }
}

TEST(PreviewStills, StopsWaitingAtTheLimitOrWhenTheSessionCloses) {
  PreviewStills stills;
  stills.measuring(seg(0), true);
  EXPECT_EQ(stills.take(seg(0), 0ms), std::nullopt);  // the analyser is behind
  auto taken = std::async(std::launch::async, [&] { return stills.take(seg(0), 1h); });
  stills.close();
  EXPECT_EQ(taken.get(), std::nullopt);
  EXPECT_EQ(stills.take(seg(1), 1h), std::nullopt);  // nothing more will be measured
}

}  // namespace
}  // namespace kv
