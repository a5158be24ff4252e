// The session's measuring runs on real segments of the kinds a session
// records: the analyser's figures must be exactly what the long-standing
// measuring command line gives on the same segment, and the preview still the
// run makes byte for byte the picture of the long-standing still command, so
// nobody sees a difference for the one ffmpeg start saved per segment.
#include <map>

#include <gtest/gtest.h>

#include "engine/analysis/segment_measure_run.h"
#include "engine/base/files.h"
#include "engine/base/process.h"
#include "engine/base/temp_name.h"
#include "engine/capture/preview_stills.h"
#include "engine/capture/segment_watcher.h"
#include "support/temp_home.h"

namespace kv {
namespace {

// The figures as the analyser measured them before its runs were combined
// with other work: this exact command line, one run per segment.
SegmentMeasure reference_figures(const Segment& segment, bool video) {
  std::vector<std::string> argv{"ffmpeg", "-hide_banner", "-nostdin"};
  if (video) argv.insert(argv.end(), {"-skip_frame:v", "noref"});
  argv.insert(argv.end(), {"-i", segment.path.string(), "-map", "0:a:0?", "-af", "volumedetect"});
  if (video)
    argv.insert(argv.end(), {"-map", "0:v:0?", "-vf",
                             "fps=5,scale=96:-2,select='gte(scene,0)',metadata=print:key=lavfi.scene_score"});
  argv.insert(argv.end(), {"-f", "null", "-"});
  const auto run = kv::run(argv);
  return run ? measure_from_output(run->err) : SegmentMeasure{};
}

// The preview still as it was made on its own: this exact command line.
std::optional<std::string> reference_still(const Segment& segment, const std::filesystem::path& work) {
  const auto out = work / "reference.jpg";
  std::filesystem::remove(out);
  const auto run = kv::run({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-i",
                            "file:" + segment.path.native(), "-ss", "0.5", "-frames:v", "1", "-vf",
                            "scale=480:-2:out_range=full,format=yuvj420p", "-q:v", "4", "-update", "1", out.native()});
  auto bytes = read_file(out);
  if (!run || !bytes || bytes->empty()) return std::nullopt;
  return std::move(*bytes);
}

struct Kind {
  const char* name;
  std::vector<std::string> picture;  // its input and codec options; empty: none
  bool sound;
  bool every_frame_decoded;  // the measuring decoder leaves no frame out
};

// Six seconds of the kind, cut into 2-second segments as the recorder cuts.
std::vector<Segment> record(const Kind& kind, const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  std::vector<std::string> argv{"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin"};
  if (!kind.picture.empty()) argv.insert(argv.end(), {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=30"});
  if (kind.sound) argv.insert(argv.end(), {"-f", "lavfi", "-i", "sine=frequency=440"});
  argv.insert(argv.end(), kind.picture.begin(), kind.picture.end());
  if (kind.sound) argv.insert(argv.end(), {"-c:a", "aac"});
  argv.insert(argv.end(), {"-t", "6", "-f", "segment", "-segment_time", "2", "-segment_format", "mpegts",
                           "-reset_timestamps", "1", "-segment_list_type", "csv", "-segment_list",
                           (dir / "segments.csv").string(), (dir / "seg_%06d.ts").string()});
  const auto made = run(argv);
  if (!made || !made->status.success()) return {};
  SegmentListWatch watch;
  watch.csv = dir / "segments.csv";
  watch.dir = dir;
  SegmentBuffer buffer(600.0);
  AnalyserSender nobody;
  watcher_pass(watch, buffer, nobody);
  return {buffer.segments.begin(), buffer.segments.end()};
}

const std::vector<Kind> kKinds{
    // What the recorder's test source writes: MPEG-2 without B-frames.
    {"mpeg2", {"-c:v", "mpeg2video", "-q:v", "4", "-g", "60"}, true, true},
    // A live stream as most broadcasters send it: H.264 with B-frames, which
    // the measuring decoder leaves out.
    {"h264 with B-frames", {"-c:v", "libx264", "-preset", "superfast", "-bf", "2", "-g", "60"}, true, false},
    {"h264 without B-frames", {"-c:v", "libx264", "-preset", "superfast", "-bf", "0", "-g", "60"}, true, true},
    {"picture without sound", {"-c:v", "mpeg2video", "-q:v", "4", "-g", "60"}, false, true},
    {"sound without picture", {}, true, true},
};

// Every kind recorded once for the whole suite.
class MeasureWithStill : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test::TempDir;
    for (const Kind& kind : kKinds) segments_[kind.name] = record(kind, dir_->path() / kind.name);
  }
  static void TearDownTestSuite() {
    delete dir_;
    segments_.clear();
  }
  // The kind's segments; a failure when fewer than three were recorded.
  static const std::vector<Segment>& segments_of(const Kind& kind) {
    const auto& segments = segments_[kind.name];
    EXPECT_GE(segments.size(), 3u) << "recording " << kind.name << " failed";
    return segments;
  }
  static const std::filesystem::path& dir() { return dir_->path(); }

 private:
  static inline test::TempDir* dir_ = nullptr;
  static inline std::map<std::string, std::vector<Segment>> segments_;
};

TEST_F(MeasureWithStill, FiguresAreThoseOfTheStandaloneMeasuringRun) {
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    const auto& segments = segments_of(kind);
    for (const bool video : {true, false}) {
      auto stills = std::make_shared<PreviewStills>();
      const SegmentMeasurer measure = preview_measurer(stills, nullptr);
      for (const Segment& segment : segments) {
        SCOPED_TRACE(testing::Message() << segment.path.filename() << (video ? " video on" : " video off"));
        const SegmentMeasure expected = reference_figures(segment, video);
        // The reference did measure what the segment has (a last sliver of
        // a segment may hold too little to measure).
        if (segment.end - segment.start >= 1.0) {
          EXPECT_EQ(expected.loud_db > -91.0, kind.sound);
          EXPECT_EQ(expected.scene.has_value(), !kind.picture.empty() && video);
        }
        const SegmentMeasure alone = measure_segment(segment.path, video);
        EXPECT_EQ(alone.loud_db, expected.loud_db);
        EXPECT_EQ(alone.scene, expected.scene);
        // Measured with the still riding along, by whichever way this stream
        // has come to make it.
        stills->want();
        const SegmentMeasure with_still = measure(segment, video);
        EXPECT_EQ(with_still.loud_db, expected.loud_db);
        EXPECT_EQ(with_still.scene, expected.scene);
      }
    }
  }
}

TEST_F(MeasureWithStill, StillIsTheStandaloneStillByteForByte) {
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    const auto& segments = segments_of(kind);
    auto stills = std::make_shared<PreviewStills>();
    const SegmentMeasurer measure = preview_measurer(stills, nullptr);
    for (std::size_t i = 0; i < segments.size(); ++i) {
      const Segment& segment = segments[i];
      SCOPED_TRACE(segment.path.filename());
      stills->want();
      measure(segment, true);
      const auto made = stills->take(segment, std::chrono::milliseconds(0));
      if (kind.picture.empty()) {
        EXPECT_FALSE(made);
        continue;
      }
      // A stream whose measuring decoder leaves frames out shows it in its
      // first segment: that still is dropped (the preview makes its own) and
      // the later ones read the segment a second time.
      if (!kind.every_frame_decoded && i == 0) {
        EXPECT_FALSE(made);
        continue;
      }
      const auto expected = reference_still(segment, dir());
      ASSERT_TRUE(expected);
      ASSERT_TRUE(made);
      EXPECT_TRUE(*made == *expected) << "the still differs from the standalone one";
      // It is preview.jpg beside the segment, and no temporary file is left.
      EXPECT_EQ(read_file(segment.path.parent_path() / "preview.jpg").value_or(""), *expected);
      for (const auto& entry : std::filesystem::directory_iterator(segment.path.parent_path()))
        EXPECT_FALSE(parse_temp_name(entry.path().filename().native())) << entry.path();
    }
  }
}

TEST_F(MeasureWithStill, NoStillIsMadeWhileNobodyAsks) {
  test::TempDir dir;
  const auto segments = record(kKinds[0], dir.path());
  ASSERT_GE(segments.size(), 3u);
  auto stills = std::make_shared<PreviewStills>();
  const SegmentMeasurer measure = preview_measurer(stills, nullptr);
  const SegmentMeasure measured = measure(segments[0], true);
  EXPECT_EQ(measured.loud_db, reference_figures(segments[0], true).loud_db);
  EXPECT_EQ(stills->take(segments[0], std::chrono::milliseconds(0)), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "preview.jpg"));
}

}  // namespace
}  // namespace kv
