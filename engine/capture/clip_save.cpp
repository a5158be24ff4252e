#include "engine/capture/clip_save.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <system_error>

#include "engine/base/disk_space.h"
#include "engine/base/files.h"
#include "engine/base/os_error.h"
#include "engine/base/process.h"
#include "engine/capture/clip_cut.h"
#include "engine/capture/clip_pool.h"
#include "engine/edit/claim_name.h"
#include "engine/media/stills.h"
#include "engine/media/warm_ffmpeg.h"

namespace fs = std::filesystem;

namespace kv {
namespace {

std::uint64_t millis_since_epoch() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// One of the two jobs of a clip: the command its cold run starts (a warm one
// was started with the same), what it reads on its standard input, and its
// deadline.
struct Job {
  MediaCommand command;
  MediaInput input;
  ChildKind kind;
};

// A job under way: its process (none when it could not start, and why).
struct Running {
  std::optional<MediaRun> run;
  std::string start_error;
};

Running start_cold(const Job& job, const fs::path& folder, std::string_view extension) {
  auto run = start_media_run(job.command, temporary_output(folder, extension));
  if (!run) return {std::nullopt, run.error()};
  hand_over(*run, job.input, child_deadline(job.kind));
  return {std::move(*run), {}};
}

Running start(const Job& job, std::optional<MediaRun> warm, const fs::path& folder, std::string_view extension) {
  if (!warm) return start_cold(job, folder, extension);
  hand_over(*warm, job.input, child_deadline(job.kind));
  return {std::move(warm), {}};
}

// The segments the still reads: the first ones, as far as the clip's first
// second. The picture at 0.5 s is nearly always in the first segment, but a
// short one (a recorder that ended, a resume) would leave it out.
std::vector<fs::path> still_input(const std::vector<Segment>& segments) {
  std::vector<fs::path> files;
  for (const Segment& s : segments) {
    files.push_back(s.path);
    if (s.end - segments.front().start >= 1.0) break;
  }
  return files;
}

// The job's end. A process of the pool that died of a signal says nothing
// about the job: it runs again, cold. One killed at its deadline is the
// job's own failure: running it again would only make the caller wait a
// second deadline for the same answer.
RunOutcome finish(Running& running, const Job& job, const fs::path& folder, std::string_view extension) {
  if (!running.run) return {RunEnd::Failed, running.start_error};
  RunOutcome outcome = await_run(*running.run);
  if (outcome.end != RunEnd::Died || !running.run->warm) return outcome;
  std::error_code ignored;
  fs::remove(running.run->output, ignored);
  running = start_cold(job, folder, extension);
  if (!running.run) return {RunEnd::Failed, running.start_error};
  return await_run(*running.run);
}

// Whether a cut failed for want of room: the clips' disk has less left than
// the clip still needed (its segments' bytes less what was written, and room
// for the index). ffmpeg itself only says that it failed.
bool out_of_room(const Running& cut, const std::vector<Segment>& segments, const fs::path& folder) {
  constexpr std::uint64_t kIndexRoom = 1 << 20;
  std::uint64_t input = 0;
  std::error_code ec;
  for (const Segment& s : segments) {
    const auto size = fs::file_size(s.path, ec);
    if (!ec) input += size;
  }
  std::uint64_t written = 0;
  if (cut.run) {
    const auto size = fs::file_size(cut.run->output, ec);
    if (!ec) written = size;
  }
  return disk_full_for(folder, std::max(input > written ? input - written : 0, kIndexRoom));
}

void remove_output(const Running& running) {
  std::error_code ignored;
  if (running.run) fs::remove(running.run->output, ignored);
}

}  // namespace

std::expected<ClipResult, std::string> save_clip(const std::vector<Segment>& segments, const fs::path& folder,
                                                 std::string_view label) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(os_error_text(ec));
  std::uint64_t millis = millis_since_epoch();
  if (segments.empty()) return std::unexpected("buffer is empty");

  std::vector<fs::path> files;
  files.reserve(segments.size());
  for (const Segment& s : segments) files.push_back(s.path);
  const Job cut_job{clip_cut_command, MediaInput{segment_list_text(files), {}}, ChildKind::cut};
  // The still is taken from the segments' bytes while the cut runs: the same
  // picture as from the finished clip, without waiting for it.
  const Job still_job{clip_still_command, MediaInput{{}, still_input(segments)}, ChildKind::still};

  auto started = std::chrono::steady_clock::now();
  ClipPool& pool = clip_pool();
  Running cut = start(cut_job, pool.take_cut(folder), folder, "mp4");
  Running still = start(still_job, pool.take_still(folder), folder, "jpg");
  RunOutcome cut_end = finish(cut, cut_job, folder, "mp4");
  auto took = std::chrono::steady_clock::now() - started;
  RunOutcome still_end = finish(still, still_job, folder, "jpg");

  const auto fail = [&](std::string error) -> std::expected<ClipResult, std::string> {
    remove_output(cut);
    remove_output(still);
    return std::unexpected(std::move(error));
  };
  if (cut_end.end != RunEnd::Done) {
    // The cut opens every segment before it reads any, so a cut that got
    // them all is whole; one that did not fails, and says why.
    const auto gone = [](const Segment& s) { return !path_has_entry(s.path); };
    if (std::ranges::any_of(segments, gone)) return fail("a segment was gone before ffmpeg read it");
    if (cut_end.end == RunEnd::Failed && out_of_room(cut, segments, folder)) return fail(os_error_text(ENOSPC));
    return fail(cut_end.error);
  }
  // The clip takes its name only now, whole: a run killed before this leaves
  // nothing under a clip's name, only its hidden temporary file, which the
  // next start removes.
  auto clip = claim_free_name(cut.run->output, folder, clip_names(millis, label));
  if (!clip) return fail(clip.error());

  ClipResult result;
  result.path = *clip;
  result.duration_secs = segments.back().end - segments.front().start;
  result.took_ms = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count());
  if (still_end.end == RunEnd::Done && still_written(still.run->output)) {
    const fs::path still_path = fs::path(*clip).replace_extension("jpg");
    fs::rename(still.run->output, still_path, ec);
    if (!ec) result.thumbnail = still_path;
  }
  remove_output(still);
  return result;
}

}  // namespace kv
