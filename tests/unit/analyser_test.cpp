/*
 * Checks the path from a sent event to a recorded moment: the channel that carries segments and
 * chat, the ffmpeg command line and the parsing of its output, and the loop that feeds a detector.
 * FakeMeasurer takes ffmpeg's place in the detector tests, so loudness and scene scores are set by
 * segment file name. The threaded tests end the loop by dropping the senders or raising the stop
 * flag, and join before they read what the thread wrote.
 */
#include "engine/analysis/analyser.h"

#include <map>
#include <thread>

#include <gtest/gtest.h>

namespace kv {
namespace {

using namespace std::chrono_literals;
using Status = AnalyserReceiver::Status;

TEST(AnalyserChannel, DeliversInOrderAndClosesAfterTheLastSender) {
  auto [sender, receiver] = make_analyser_channel();
  AnalyserSender copy = sender;
  EXPECT_TRUE(sender.send(Segment{"a.ts", 0, 2}));
  EXPECT_TRUE(send_analyser_event(copy, ChatEvent{true}));
  EXPECT_EQ(receiver.receive(0ms).status, Status::event);
  EXPECT_EQ(receiver.receive(10ms).status, Status::event);
  // Both events are used up but two senders are still alive, so an empty channel reports a timeout
  // here and not a close.
  EXPECT_EQ(receiver.receive(10ms).status, Status::timed_out);

  EXPECT_TRUE(copy.send(ChatEvent{false}));
  // Both handles have to go: while one copy is left the channel stays open, and the 10 s receive
  // below would wait its time out.
  sender.reset();
  copy.reset();
  // What was sent before the senders went away still comes out first.
  const auto last = receiver.receive(0ms);
  ASSERT_EQ(last.status, Status::event);
  EXPECT_FALSE(std::get<ChatEvent>(last.event).hype);
  EXPECT_EQ(receiver.receive(10s).status, Status::closed);  // at once, not after the wait
}

TEST(AnalyserChannel, SendFailsOnceTheReceiverIsGone) {
  auto channel = make_analyser_channel();
  { auto gone = std::move(channel.receiver); }
  EXPECT_FALSE(channel.sender.send(ChatEvent{}));
  // A default-made sender belongs to no channel; sending on it reports failure like a lost
  // receiver does.
  EXPECT_FALSE(AnalyserSender().send(ChatEvent{}));
}

TEST(AnalyserChannel, AWaitingReceiverWakesForASendFromAnotherThread) {
  auto [sender, receiver] = make_analyser_channel();
  // The thread owns its own copy of the sender. Either order passes: an event sent before receive
  // starts is queued, a later one wakes it, and 60 s is only a ceiling.
  std::thread producer([s = sender] { s.send(ChatEvent{true}); });
  EXPECT_EQ(receiver.receive(60s).status, Status::event);
  producer.join();
}

TEST(SegmentMeasure, CommandLineFollowsTheVideoSwitch) {
  // The order matters to ffmpeg: -skip_frame stands before -i because it is an option of the
  // input's decoder. The ? after a map lets a segment without that stream through. gte(scene,0)
  // holds for every frame; the select filter is there to compute the score that metadata then
  // prints.
  EXPECT_EQ(measure_command("/t/ffmpeg", "/s/seg_000001.ts", true),
            (std::vector<std::string>{"/t/ffmpeg", "-hide_banner", "-nostdin", "-filter_threads", "1", "-threads", "1",
                                      "-skip_frame:v", "noref", "-i", "/s/seg_000001.ts", "-map", "0:a:0?", "-af",
                                      "volumedetect", "-map", "0:v:0?", "-vf",
                                      "fps=5,scale=96:-2,select='gte(scene,0)',metadata=print:key=lavfi.scene_score",
                                      "-f", "null", "-"}));
  EXPECT_EQ(measure_command("ffmpeg", "/s/seg.ts", false),
            (std::vector<std::string>{"ffmpeg", "-hide_banner", "-nostdin", "-filter_threads", "1", "-threads", "1",
                                      "-i", "/s/seg.ts", "-map", "0:a:0?", "-af", "volumedetect", "-f", "null", "-"}));
}

TEST(SegmentMeasure, WorkThatRidesAlongKeepsTheMeasuringPartsInPlace) {
  // More inputs after the segment's, more outputs after the measuring one.
  const MeasureRide second_input{{"-i", "/s/other.ts"}, {"-map", "1:v:0", "/s/out.jpg"}, std::nullopt};
  // The segment must stay input 0, because the measuring maps name their stream by input number. A
  // ride's inputs therefore follow it and are addressed as 1 and up.
  EXPECT_EQ(measure_command("ffmpeg", "/s/seg.ts", false, second_input),
            (std::vector<std::string>{"ffmpeg", "-hide_banner", "-nostdin", "-filter_threads", "1", "-threads", "1",
                                      "-i", "/s/seg.ts", "-i", "/s/other.ts", "-map", "0:a:0?", "-af", "volumedetect",
                                      "-f", "null", "-", "-map", "1:v:0", "/s/out.jpg"}));
  // A tap splits the measuring decoder's frames: the scene chain is unchanged
  // on one branch, the tap's chain on the other, and the counts are printed.
  const MeasureRide tap{{}, {"-map", "[tap]", "/s/out.jpg"}, "trim=end_frame=1"};
  // A tap moves the scene chain from -vf into -filter_complex, whose outputs are mapped by label,
  // [scores] for measuring and [tap] for the ride. The verbose log level is needed because ffmpeg
  // prints its decoded frame counts there, and tap_saw_every_frame reads those.
  EXPECT_EQ(measure_command("ffmpeg", "/s/seg.ts", true, tap),
            (std::vector<std::string>{
                "ffmpeg", "-hide_banner", "-nostdin", "-filter_threads", "1", "-threads", "1",
                "-filter_complex_threads", "1", "-loglevel", "verbose", "-skip_frame:v", "noref", "-i", "/s/seg.ts",
                "-filter_complex",
                "[0:v:0]split[scene][taken];[scene]fps=5,scale=96:-2,select='gte(scene,0)',metadata=print:key=lavfi."
                "scene_score[scores];[taken]trim=end_frame=1[tap]",
                "-map", "0:a:0?", "-af", "volumedetect", "-map", "[scores]", "-f", "null", "-", "-map", "[tap]",
                "/s/out.jpg"}));
  // With video analysis off there is nothing to tap.
  EXPECT_EQ(measure_command("ffmpeg", "/s/seg.ts", false, tap),
            (std::vector<std::string>{"ffmpeg", "-hide_banner", "-nostdin", "-filter_threads", "1", "-threads", "1",
                                      "-i", "/s/seg.ts", "-map", "0:a:0?", "-af", "volumedetect", "-f", "null", "-",
                                      "-map", "[tap]", "/s/out.jpg"}));
}

TEST(SegmentMeasure, TellsWhetherTheMeasuringDecoderGaveEveryFrame) {
  struct Case {
    std::string_view text;
    bool every;
  };
  // The answer is true when packets read equals frames decoded for the first video stream of input
  // 0: 60 and 60 pass, 120 and 64 do not. A missing or unreadable count gives false, so doubt
  // counts as frames lost.
  const Case cases[] = {
      {"Input file #0 (seg.ts):\n  Input stream #0:0 (video): 60 packets read (2215213 bytes); 60 frames decoded; \n"
       "  Input stream #0:1 (audio): 87 packets read (18076 bytes); 87 frames decoded (89088 samples); \n",
       true},
      // Frames that no other frame needs were left out.
      {"  Input stream #0:0 (video): 120 packets read (1841836 bytes); 64 frames decoded; \n", false},
      // Only the first video stream counts, wherever it stands.
      {"  Input stream #0:0 (audio): 87 packets read (1 bytes); 80 frames decoded (1 samples); \n"
       "  Input stream #0:1 (video): 60 packets read (2 bytes); 60 frames decoded; \n"
       "  Input stream #0:2 (video): 60 packets read (2 bytes); 1 frames decoded; \n",
       true},
      // Another input's streams are not the measured one.
      {"  Input stream #1:0 (video): 60 packets read (2 bytes); 60 frames decoded; \n", false},
      {"  Input stream #0:0 (video): 60 packets read (2 bytes); \n", false},
      {"  Input stream #0:0 (video): many packets read; 60 frames decoded; \n", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(tap_saw_every_frame(c.text), c.every) << c.text;
}

TEST(SegmentMeasure, ReadsTheMeanVolume) {
  struct Case {
    std::string_view text;
    double expected;
  };
  // When no number follows the marker, or there is no marker, the result is -91. A printed -inf
  // does count as a number and stays minus infinity.
  const Case cases[] = {
      {"[Parsed_volumedetect_0 @ 0x1] n_samples: 88200\n[Parsed_volumedetect_0 @ 0x1] mean_volume: -23.4 dB\n"
       "[Parsed_volumedetect_0 @ 0x1] max_volume: -3.0 dB\n",
       -23.4},
      {"mean_volume: -5 dB mean_volume: -7 dB", -5.0},  // the first marker counts
      {"mean_volume:\t-inf dB", -std::numeric_limits<double>::infinity()},
      {"mean_volume: dB", -91.0},  // only the unit
      {"mean_volume:   ", -91.0},
      {"Output file is empty, nothing was encoded", -91.0},
      {"", -91.0},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_mean_volume(c.text), c.expected) << c.text;
}

TEST(SegmentMeasure, AveragesTheReadableSceneScores) {
  const std::string_view text =
      "[Parsed_metadata_3 @ 0x1] frame:0    pts:0       pts_time:0\r\n"
      "[Parsed_metadata_3 @ 0x1] lavfi.scene_score=0.100000\r\n"
      "[Parsed_metadata_3 @ 0x1] lavfi.scene_score=garbled\n"
      "[Parsed_metadata_3 @ 0x1] lavfi.scene_score= 0.300000 \n"
      "mean_volume: -30.0 dB";
  // The garbled score is left out and not read as zero, so the mean below is (0.1 + 0.3) / 2 = 0.2
  // and not 0.4 / 3. Carriage returns and blanks around a number do no harm.
  EXPECT_EQ(parse_scene_scores(text), (std::vector<double>{0.1, 0.3}));
  const auto measured = measure_from_output(text);
  EXPECT_EQ(measured.loud_db, -30.0);
  ASSERT_TRUE(measured.scene);
  EXPECT_DOUBLE_EQ(*measured.scene, 0.2);

  // Without any score line the scene stays empty, which keeps "not measured" apart from a score of
  // zero.
  EXPECT_FALSE(measure_from_output("mean_volume: -30.0 dB\n").scene);
}

// Loudness per segment file name; a scene score only for names listed in scenes.
struct FakeMeasurer {
  std::map<std::string, double> loudness;
  std::map<std::string, double> scenes;
  // A pointer, so that copies of the measurer, such as the one handed to the thread, all record
  // into the test's own vector. That vector must outlive them.
  std::vector<bool>* video_flags = nullptr;
  SegmentMeasure operator()(const Segment& segment, bool video) const {
    if (video_flags) video_flags->push_back(video);
    SegmentMeasure m;
    const auto name = segment.path.filename().string();
    // A name that is not listed keeps the default of SegmentMeasure for that value.
    if (auto it = loudness.find(name); it != loudness.end()) m.loud_db = it->second;
    if (auto it = scenes.find(name); it != scenes.end()) m.scene = it->second;
    return m;
  }
};

// Segments of 2 s laid end to end: seg(3) is seg_3.ts and runs from 6 to 8.
Segment seg(int i) { return {"seg_" + std::to_string(i) + ".ts", 2.0 * i, 2.0 * i + 2.0}; }

TEST(Analyser, ChatBetweenSegmentsCountsIntoTheNextWindow) {
  MomentDetector detector;
  MomentList moments;
  FakeMeasurer measure;
  measure.scenes["seg_1.ts"] = 0.4;
  // Chat events only raise the counters of the open window; the measurer is first of use when a
  // segment arrives.
  analyse_event(detector, ChatEvent{true}, moments, measure);
  analyse_event(detector, ChatEvent{false}, moments, measure);
  EXPECT_EQ(detector.window_msgs, 2u);
  EXPECT_EQ(detector.window_hype, 1u);
  EXPECT_TRUE(detector.chat_seen);
  analyse_event(detector, seg(0), moments, measure);
  EXPECT_EQ(detector.window_msgs, 0u);
  // The segment closes the window: its 2 messages, 1 of them hype, move into recent_chat as a pair
  // and the counters start again from zero.
  EXPECT_EQ(detector.recent_chat.back(), std::make_pair(2u, 1u));
  // Only a measured scene score enters the scene history.
  EXPECT_TRUE(detector.scene_history.empty());
  analyse_event(detector, seg(1), moments, measure);
  // Two segments have passed but only seg_1.ts had a score, so the history holds one entry.
  EXPECT_EQ(detector.scene_history, std::deque<double>{0.4});
}

TEST(Analyser, ThreadAppendsTheMomentAndEndsWhenTheSendersAreGone) {
  auto [sender, receiver] = make_analyser_channel();
  auto moments = std::make_shared<MomentList>();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  FakeMeasurer measure;
  for (int i = 0; i < 30; ++i) measure.loudness[seg(i).path.string()] = -30.0;
  // One segment 20 dB above an even background is the only thing that can stand out.
  measure.loudness["seg_20.ts"] = -10.0;
  std::vector<bool> video_flags;
  measure.video_flags = &video_flags;

  for (int i = 0; i < 30; ++i) sender.send(seg(i));
  // Needed before the join: the stop flag is never raised in this test, so the closed channel is
  // what ends the thread, after it has worked through all 30 queued segments.
  sender.reset();
  std::thread analyser(analyser_thread, std::move(receiver), moments, stop, AnalyserConfig{3.0, 20.0, 8.0, false},
                       SegmentMeasurer(measure));
  analyser.join();

  const auto taken = take_moments(*moments);
  ASSERT_EQ(taken.size(), 1u);
  // seg_20.ts runs from 40 to 42, and the span fits the 20.0 and 8.0 of the config around it: 40 -
  // 20 = 20 and 42 + 8 = 50.
  EXPECT_EQ(taken[0].start, 20.0);
  EXPECT_EQ(taken[0].end, 50.0);
  // Taking the moments empties the list, so a second call finds nothing.
  EXPECT_TRUE(take_moments(*moments).empty());
  // The false in the config must reach the measurer for each of the 30 segments. Reading the
  // vector here needs the join above.
  EXPECT_EQ(video_flags, std::vector<bool>(30, false));
}

TEST(Analyser, ThreadEndsOnTheStopFlagWhileIdle) {
  auto [sender, receiver] = make_analyser_channel();
  auto moments = std::make_shared<MomentList>();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  std::thread analyser(analyser_thread, std::move(receiver), moments, stop, AnalyserConfig{},
                       SegmentMeasurer(FakeMeasurer{}));
  // The sender is kept alive on purpose: the channel cannot close, so only the flag can end the
  // thread.
  stop->store(true);
  analyser.join();  // returns although a sender is still alive
  // The thread took the receiver over and it went away with the thread, so sending now fails.
  EXPECT_FALSE(sender.send(ChatEvent{}));
}

TEST(Analyser, AMeasurerThatThrowsCostsOnlyItsSegment) {
  auto [sender, receiver] = make_analyser_channel();
  auto moments = std::make_shared<MomentList>();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  int calls = 0;
  // Captures by reference and counts in a plain int, which works because analyser_thread is called
  // directly here and runs on the test's own thread.
  SegmentMeasurer flaky = [&](const Segment&, bool) -> SegmentMeasure {
    if (++calls == 1) throw std::runtime_error("boom");
    return {};
  };
  sender.send(seg(0));
  sender.send(seg(1));
  sender.reset();
  analyser_thread(std::move(receiver), moments, stop, AnalyserConfig{}, flaky);
  // The second call shows that the exception from the first segment was caught inside the loop and
  // did not end it.
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace kv
