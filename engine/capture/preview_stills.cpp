#include "engine/capture/preview_stills.h"

#include <string_view>
#include <utility>

#include "engine/analysis/segment_measure_run.h"
#include "engine/capture/preview_file.h"
#include "engine/media/stills.h"

namespace kv {

void PreviewStills::want(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  wanted_until_ = now + kKeepMaking;
}

bool PreviewStills::wanted(Clock::time_point now) const {
  std::lock_guard lock(mutex_);
  return now < wanted_until_;
}

void PreviewStills::measuring(const Segment& segment, bool with_still) {
  {
    std::lock_guard lock(mutex_);
    current_ = segment;
    current_with_still_ = with_still;
  }
  changed_.notify_all();  // a preview waiting for a still that will not come
}

void PreviewStills::measured(const Segment& segment, std::optional<std::string> jpeg) {
  {
    std::lock_guard lock(mutex_);
    current_.reset();
    measured_end_ = segment.end;
    if (jpeg) {
      still_segment_ = segment.path;
      still_ = std::move(*jpeg);
    }
  }
  changed_.notify_all();
}

void PreviewStills::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
}

std::optional<std::string> PreviewStills::take(const Segment& segment, std::chrono::milliseconds limit) {
  const auto until = Clock::now() + limit;
  std::unique_lock lock(mutex_);
  for (;;) {
    if (still_segment_ == segment.path) return still_;
    if (closed_) return std::nullopt;
    const bool being_measured = current_ && current_->path == segment.path;
    if (being_measured && !current_with_still_) return std::nullopt;
    // Neither being measured nor still to come: it went by without a still.
    if (!being_measured && segment.end <= measured_end_) return std::nullopt;
    if (changed_.wait_until(lock, until) == std::cv_status::timeout && Clock::now() >= until) {
      return still_segment_ == segment.path ? std::optional<std::string>(still_) : std::nullopt;
    }
  }
}

namespace {

// The first frame at or after 0.5 s, as make_thumbnail's still; the second
// trim ends the chain after it, which stops the decoding it needs.
constexpr std::string_view kStillChain = "trim=start=0.5,trim=end_frame=1,scale=480:-2:out_range=full,format=yuvj420p";

std::vector<std::string> still_output(std::string_view source, const std::filesystem::path& still,
                                      std::optional<std::string_view> chain) {
  std::vector<std::string> out{"-map", std::string(source), "-frames:v", "1"};
  if (chain) out.insert(out.end(), {"-vf", std::string(*chain)});
  out.insert(out.end(), {"-q:v", "4", "-update", "1", "-y", still.native()});
  return out;
}

// Whether the measured segment has a picture: a video stream among the
// input's streams, which ffmpeg lists before its outputs.
bool has_picture(const std::expected<Output, std::string>& run, bool known) {
  if (!run) return known;
  const std::string_view err = run->err;
  return err.substr(0, err.find("Output #")).find(": Video:") != std::string_view::npos;
}

}  // namespace

MeasureRide tapped_still(const std::filesystem::path& still) {
  return {{}, still_output("[tap]", still, std::nullopt), std::string(kStillChain)};
}

MeasureRide second_read_still(const std::filesystem::path& segment, const std::filesystem::path& still) {
  return {{"-threads", "1", "-i", ffmpeg_file_input(segment)}, still_output("1:v:0", still, kStillChain), {}};
}

SegmentMeasurer preview_measurer(std::shared_ptr<PreviewStills> stills, std::shared_ptr<KillSwitch> jobs) {
  struct Learnt {
    bool picture = true;  // until a run shows otherwise
    bool tap = true;      // the measuring decoder gives every frame
  };
  auto learnt = std::make_shared<Learnt>();
  return [stills = std::move(stills), jobs = std::move(jobs), learnt](const Segment& segment, bool video) {
    auto alone = [&] {
      const auto run = run_measure(segment.path, video, jobs);
      learnt->picture = has_picture(run, learnt->picture);
      return measure_of(run);
    };
    std::optional<PreviewFile> still =
        learnt->picture && stills->wanted() ? PreviewFile::beside(segment.path) : std::nullopt;
    stills->measuring(segment, still.has_value());
    if (!still) {
      const SegmentMeasure measure = alone();
      stills->measured(segment, std::nullopt);
      return measure;
    }
    const bool tapped = video && learnt->tap;
    const MeasureRide ride = tapped ? tapped_still(still->temp()) : second_read_still(segment.path, still->temp());
    const auto run = run_measure(segment.path, video, jobs, ride);
    learnt->picture = has_picture(run, learnt->picture);
    const bool written = still->written();
    // A tap that missed frames may have taken another frame than the still's.
    bool right_frame = true;
    if (tapped && written) {
      right_frame = run && tap_saw_every_frame(run->err);
      if (run) learnt->tap = right_frame;
    }
    std::optional<std::string> jpeg = right_frame ? still->keep() : std::nullopt;
    // Without its still the run may have ended early; the figures come from
    // a run of their own then.
    const SegmentMeasure measure = written ? measure_of(run) : alone();
    stills->measured(segment, std::move(jpeg));
    return measure;
  };
}

}  // namespace kv
