/*
 * Starts, checks, pauses, resumes and ends the recording of one live stream. start_capture makes a
 * folder, runs the recorder into it and starts an analyser and a watcher thread, which share state
 * with the session through shared pointers. Pausing and resuming replace the recorder while those
 * threads and the buffer carry on. Ending has two steps, first the signal and then the joins, and
 * the destructor goes the same way without deleting the folder.
 */
#include "engine/capture/capture_session.h"

#include <exception>

#include <pthread.h>

#include "engine/capture/session_dir.h"

namespace kv {
namespace {

void stop_threads(CaptureSession& session) {
  signal_end_capture(session);
  // Threads never started or already joined are skipped, so the destructor can run after
  // end_capture has done the same work.
  for (std::thread* t : {&session.watcher_handle, &session.twitch_handle, &session.analyser_handle})
    if (t->joinable()) t->join();
}

// True when the run has listed no new segment for longer than its limit.
bool recorder_stalled(CaptureSession& session) {
  if (!session.watch) return false;
  std::lock_guard lock(session.watch->mutex);
  // By default a run that has grown may pause for 5 segments of 2 seconds, so 10 seconds, against
  // 30 seconds before its first segment.
  const auto limit = session.watch->grown ? session.stall_limit : session.start_limit;
  return std::chrono::steady_clock::now() - session.watch->last_growth > limit;
}

}  // namespace

CaptureSession::~CaptureSession() { stop_threads(*this); }

void name_this_thread(const char* name) { ::pthread_setname_np(::pthread_self(), name); }

void signal_end_capture(CaptureSession& session) {
  if (session.ingest) {
    stop_ingest(*session.ingest);
    session.ingest.reset();
  }
  // The shared parts are tested because the destructor also runs for moved-from sessions, whose
  // pointers are null.
  if (session.jobs) session.jobs->trip();
  if (session.previews) session.previews->close();
  if (session.stop) session.stop->store(true, std::memory_order_relaxed);
  session.analyser_tx.reset();
}

std::expected<CaptureSession, std::string> start_capture(std::string_view link, double keep_secs) {
  return start_capture(link, keep_secs, default_recorder_tools());
}

std::expected<CaptureSession, std::string> start_capture(std::string_view link, double keep_secs,
                                                         const RecorderTools& tools) try {
  auto dir = make_session_dir();
  if (!dir) return std::unexpected(dir.error());
  auto ingest = start_ingest(link, *dir, kSegmentSecs, std::nullopt, tools);
  if (!ingest) {
    // No session exists yet, and its destructor would not delete the folder anyway, so this has to
    // happen here.
    std::error_code ignored;
    std::filesystem::remove_all(*dir, ignored);
    return std::unexpected(ingest.error());
  }

  CaptureSession session;
  session.url = std::string(link);
  session.dir = *dir;
  session.segment_secs = kSegmentSecs;
  session.buffer = std::make_shared<SegmentBuffer>(keep_secs);
  session.stop = std::make_shared<std::atomic<bool>>(false);
  session.moments = std::make_shared<MomentList>();
  session.chat_live = std::make_shared<std::atomic<bool>>(false);
  session.vote = std::make_shared<ClipVote>();
  session.previews = std::make_shared<PreviewStills>();
  AnalyserChannel channel = make_analyser_channel();
  session.analyser_tx = std::move(channel.sender);

  // The analyser starts first, so the first segment always finds it running.
  session.analyser_handle = std::thread([receiver = std::move(channel.receiver), moments = session.moments,
                                         stop = session.stop,
                                         measure = preview_measurer(session.previews, session.jobs)]() mutable {
    name_this_thread(kAnalyserThread);
    analyser_thread(std::move(receiver), std::move(moments), std::move(stop), AnalyserConfig{}, std::move(measure));
  });

  // The chat source (the Twitch reader thread, which becomes twitch_handle,
  // or a Kick or YouTube task) is started by the caller once the session is
  // built, with chat_handles().

  session.watch = std::make_shared<SegmentListWatch>();
  session.watch->csv = ingest->csv;
  session.watch->dir = *dir;
  // The start limit is counted from this moment, as no segment has been listed yet.
  session.watch->last_growth = std::chrono::steady_clock::now();
  // Both threads capture copies of the shared pointers and no reference to the session, because
  // the session is moved out to the caller on return.
  session.watcher_handle = std::thread(
      [watch = session.watch, buffer = session.buffer, stop = session.stop, tx = session.analyser_tx]() mutable {
        name_this_thread(kWatcherThread);
        segment_watcher(std::move(watch), std::move(buffer), std::move(stop), std::move(tx));
      });
  session.ingest = std::move(*ingest);
  return session;
} catch (const std::exception& e) {
  // A thread that cannot be created: whatever was started is undone by the
  // destructors on the way out.
  return std::unexpected(std::string(e.what()));
}

bool capture_alive(CaptureSession& session) {
  if (!session.ingest || !ingest_running(*session.ingest)) return false;
  if (!recorder_stalled(session)) return true;
  stop_ingest(*session.ingest);  // kept, without children: "ended", not "paused"
  return false;
}

void pause_capture(CaptureSession& session) {
  if (!session.ingest) return;
  stop_ingest(*session.ingest);
  session.ingest.reset();
}

std::expected<void, std::string> resume_capture(CaptureSession& session) {
  return resume_capture(session, default_recorder_tools());
}

std::expected<void, std::string> resume_capture(CaptureSession& session, const RecorderTools& tools) {
  if (capture_alive(session)) return {};
  // capture_alive leaves an ended or frozen recorder in place; clearing it here means a failure
  // below leaves the session without one, as if paused.
  pause_capture(session);
  // Raised before anything can fail and not taken back: if run 1 gets its folder but no recorder,
  // the next try uses run 2 and does not meet that folder again.
  session.restarts += 1;
  auto run = make_run_dir(session.dir, session.restarts);
  if (!run) return std::unexpected(run.error());
  // The first run gets no height limit, so one set on the session takes effect when a resume
  // starts a new recorder.
  auto ingest = start_ingest(session.url, *run, session.segment_secs, session.height_limit, tools);
  if (!ingest) return std::unexpected(ingest.error());
  // The watch is switched once the new recorder has started, so a failed start leaves it on the
  // old list. It reads ingest->csv and therefore comes before the move below.
  restart_watch(*session.watch, *session.buffer, session.analyser_tx, ingest->csv, *run);
  session.ingest = std::move(*ingest);
  return {};
}

void end_capture(CaptureSession& session) {
  // The joins come before the deletion, so the watcher and analyser are no longer at work when
  // their folder goes.
  stop_threads(session);
  if (!session.dir.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(session.dir, ignored);
  }
}

}  // namespace kv
