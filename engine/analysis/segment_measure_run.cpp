#include "engine/analysis/segment_measure_run.h"

#include "engine/base/process.h"
#include "engine/media/tool_lookup.h"

namespace kv {

SegmentMeasure measure_segment(const std::filesystem::path& segment, bool video) {
  RunOptions options;
  options.spawn.in = Stdio::Null;
  options.spawn.out = Stdio::Pipe;
  options.spawn.err = Stdio::Pipe;
  const auto output = run(measure_command(tool_path("ffmpeg"), segment, video), options);
  if (!output) return {};
  return measure_from_output(output->err);
}

}  // namespace kv
