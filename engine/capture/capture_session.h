#pragma once
// The capture pipeline, stage by stage. Each line: the stage, the file that
// holds it, the thread it runs on, what feeds it and what it feeds.
//
//   recorder        capture/recorder.cpp       child processes    yt-dlp | ffmpeg segmenter (or ffmpeg's test
//                                                                 source) -> seg_%06d.ts + one line per finished
//                                                                 segment in segments.csv (session folder, or
//                                                                 run{n}/ after a resume)
//   watcher         capture/segment_watcher    one thread per     every 150 ms: new complete lines of segments.csv
//                                              session            -> SegmentBuffer (buffer lock) and -> analyser
//                                                                 channel; drops and deletes segments older than
//                                                                 the kept length (cursor lock, then buffer lock)
//   chat source     chat/twitch_reader         one thread per     chat lines -> ChatEvent on the analyser channel;
//                   desktop/chat/*             session / a task   clip votes -> ClipVote (vote lock only)
//   analyser        analysis/analyser          one thread per     analyser channel (unbounded, many senders) ->
//                                              session            ffmpeg measuring run per segment (which also
//                                                                 writes the segment's preview still while the
//                                                                 window asks for previews: capture/
//                                                                 preview_stills) -> moment detector ->
//                                                                 MomentList (moment-list lock)
//   automatic clip  desktop/streams/auto_clips one thread for     every 500 ms, per session under the stream map
//   worker                                     all sessions       lock: vote flag, series position, moments ->
//                                                                 the segments to cut (buffer lock, a copy)
//   clip            capture/clip_save          the caller's       segments -> their list on the stdin of a warm
//                                              thread (the        ffmpeg (capture/clip_pool) -> stream copy ->
//                                              session's lane of  clip_{ms}_{label}.mp4, and at the same time the
//                                              the worker, or a   480 px still from the first segment; no lock held
//                                              blocking job)
//
// One live stream being recorded is one CaptureSession: the recorder, the
// segment watcher, the analyser, and the shared parts the chat source and the
// automatic clip worker reach.
//
// Threads: a CaptureSession lives in the stream map and is changed only with
// the map's lock held (start, pause, resume), or after its removal from the
// map, when nothing else can reach it (end_capture). Its shared parts carry
// their own locks; lock order: the stream map, then one of the session's
// inner locks (buffer, watch, vote, moment list) at a time.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "engine/analysis/analyser.h"
#include "engine/analysis/analyser_channel.h"
#include "engine/base/process.h"
#include "engine/capture/preview_stills.h"
#include "engine/capture/recorder.h"
#include "engine/capture/segment_buffer.h"
#include "engine/capture/segment_watcher.h"
#include "engine/chat/chat_handles.h"
#include "engine/chat/clip_vote.h"

namespace kv {

inline constexpr std::uint32_t kSegmentSecs = 2;
// Segment lengths without a new segment after which a recorder is frozen.
inline constexpr int kStallSegments = 5;
// How long a new run may take to list its first segment (yt-dlp may need
// several seconds to find a live stream).
inline constexpr std::chrono::milliseconds kRecorderStartLimit{30000};

struct CaptureSession {
  CaptureSession() = default;
  CaptureSession(CaptureSession&&) noexcept = default;
  CaptureSession& operator=(CaptureSession&&) = delete;
  // A session dropped without end_capture (the application ending) still
  // kills its recorder and joins its threads; the folder stays.
  ~CaptureSession();

  AnalyserSender analyser_tx;
  std::string url;
  std::filesystem::path dir;     // the session folder
  std::optional<Ingest> ingest;  // absent while paused
  std::optional<std::uint32_t> height_limit;
  std::shared_ptr<SegmentListWatch> watch;
  std::shared_ptr<SegmentBuffer> buffer;
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<MomentList> moments;
  std::shared_ptr<std::atomic<bool>> chat_live;
  std::shared_ptr<ClipVote> vote;
  // The preview stills the analyser's measuring runs make (absent on
  // sessions built without an analyser, as in tests: previews are then made
  // on their own).
  std::shared_ptr<PreviewStills> previews;
  std::thread watcher_handle;
  std::thread twitch_handle;  // not joinable for links without a Twitch chat
  std::thread analyser_handle;
  std::uint32_t segment_secs = 2;
  std::uint32_t restarts = 0;  // recorder restarts; names the run folders
  // The session's running jobs (its measuring runs): tripped when the session
  // stops, so that stopping never waits for a tool that hangs.
  std::shared_ptr<KillSwitch> jobs = std::make_shared<KillSwitch>();
  // A recorder whose segment list has not grown for stall_limit (start_limit
  // before the run's first segment) is taken for frozen and killed: alive
  // turns false and resume starts a new one. Tests shorten them.
  std::chrono::milliseconds stall_limit = kStallSegments * std::chrono::seconds(kSegmentSecs);
  std::chrono::milliseconds start_limit = kRecorderStartLimit;

  ChatHandles chat_handles() const { return {analyser_tx, chat_live, stop, vote}; }
};

// The names a session's threads carry (in /proc and in `top -H`): the
// segment watcher, the analyser and the chat reader.
inline constexpr const char* kWatcherThread = "kv-watcher";
inline constexpr const char* kAnalyserThread = "kv-analyser";
inline constexpr const char* kChatThread = "kv-chat";
// Names the calling thread (at most 15 characters are kept).
void name_this_thread(const char* name);

// Makes the session folder, starts the recorder, builds the shared parts and
// starts the analyser (measuring with preview_measurer) and then the watcher. keep_secs is the buffer's length
// (bufferMinutes x 60). The error is the folder's or the recorder's text.
std::expected<CaptureSession, std::string> start_capture(std::string_view link, double keep_secs);
std::expected<CaptureSession, std::string> start_capture(std::string_view link, double keep_secs,
                                                         const RecorderTools& tools);

// True while the recorder is present, every child still runs and its segment
// list keeps growing; may record the exit of a child that has ended. A frozen
// recorder (see stall_limit) is killed and reaped here, and the session then
// looks like one whose recorder ended by itself.
bool capture_alive(CaptureSession& session);

// Stops the recorder (kill and reap); everything else keeps running.
void pause_capture(CaptureSession& session);

// Unless the recorder is healthy, starts a new one in the next run folder
// "run{n}" and points the watcher at it with the timeline continued from the
// buffer's newest end. The error is the folder's or the recorder's text; the
// session then stays without a recorder and its run number stays raised.
std::expected<void, std::string> resume_capture(CaptureSession& session);
std::expected<void, std::string> resume_capture(CaptureSession& session, const RecorderTools& tools);

// The first half of end_capture, which waits for nothing: the recorder and
// every running job killed (and the recorder reaped), the threads told to
// stop. Stopping many sessions, do this to all of them first.
void signal_end_capture(CaptureSession& session);

// Takes the session apart: recorder and running jobs killed, threads told to
// stop and joined, session folder deleted with every run in it.
void end_capture(CaptureSession& session);

}  // namespace kv
