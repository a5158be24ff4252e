/*
 * Turns chat votes, series mode and detected moments into saved clips without a request for each
 * one. A worker thread wakes periodically and runs three passes; each collects PendingClip values
 * under the stream map's lock, releases it and posts the cuts to the session's lane. The posted
 * jobs save the clip and send the window an "auto-clip" event. set_series and set_auto_clips
 * change, from outside, the state the passes read in their next run.
 */
#include "desktop/streams/auto_clips.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "desktop/app_state.h"
#include "desktop/clips/clip_events.h"
#include "desktop/clips/clip_folders.h"
#include "desktop/clips/clip_records.h"
#include "desktop/streams/stream_info.h"
#include "engine/capture/clip_cut.h"
#include "engine/capture/clip_save.h"

namespace kv {
namespace {

// One clip noted under the lock and cut after it.
struct PendingClip {
  std::uint32_t id = 0;
  std::string url;
  std::vector<Segment> segments;
  std::optional<std::uint32_t> part;
  std::optional<Highlight> highlight;
};

void report_failure(std::string_view lead, const std::string& error) {
  // The line is built whole and written in one call, so that failures reported from several lanes
  // do not mix within a line.
  std::string line = fmt::format("{}: {}\n", lead, error);
  std::fwrite(line.data(), 1, line.size(), stderr);
}

void chat_pass(AppState& state, AppHandle& app, ClipLanes& lanes) {
  std::vector<PendingClip> work;
  {
    std::lock_guard lock(state.streams_mutex);
    for (auto& [id, entry] : state.streams) {
      if (!take_clip_trigger(*entry.session.vote)) continue;
      work.push_back({id, entry.url, buffer_last_secs_locked(*entry.session.buffer, 30.0), {}, {}});
    }
  }
  for (PendingClip& clip : work) {
    // The job owns its clip but only refers to the state and the app, so both must outlive the
    // lanes. The clips folder is asked for when the cut starts, not when the trigger was seen.
    lanes.post(clip.id, [&state, &app, clip = std::move(clip)] {
      auto saved = save_clip(clip.segments, profile_clips_dir(state), "chat");
      if (!saved) return;  // chat clips fail silently
      ClipInfo info = new_clip_info(clip.id, clip.url, *saved, std::nullopt);
      info.trigger = "chat";
      emit_clip_event(app, "auto-clip", info);
    });
  }
}

void series_pass(AppState& state, AppHandle& app, ClipLanes& lanes) {
  std::vector<PendingClip> work;
  {
    std::lock_guard lock(state.streams_mutex);
    for (auto& [id, entry] : state.streams) {
      SeriesState& series = entry.series;
      if (!series.on) continue;
      SeriesChunk chunk = next_series_chunk(*entry.session.buffer, series.position, series.secs);
      // The position is stored even when the chunk has no segments, so the next pass goes on from
      // wherever the chunk ended.
      series.position = chunk.next_position;
      if (chunk.segments.empty()) continue;
      // The part number is given out before the cut. If the cut of part 3 fails, the next clip is
      // still labelled "serie4", and the numbers show a gap.
      series.made += 1;
      work.push_back({id, entry.url, std::move(chunk.segments), series.made, {}});
    }
  }
  for (PendingClip& clip : work) {
    lanes.post(clip.id, [&state, &app, clip = std::move(clip)] {
      auto saved = save_clip(clip.segments, profile_clips_dir(state), fmt::format("serie{}", *clip.part));
      if (!saved) {
        report_failure("series clip failed", saved.error());
        return;
      }
      ClipInfo info = new_clip_info(clip.id, clip.url, *saved, std::nullopt);
      info.trigger = "serie";
      info.part = clip.part;
      emit_clip_event(app, "auto-clip", info);
    });
  }
}

void moment_pass(AppState& state, AppHandle& app, ClipLanes& lanes) {
  std::vector<PendingClip> work;
  {
    std::lock_guard lock(state.streams_mutex);
    for (auto& [id, entry] : state.streams) {
      // Moments are taken from every session whether or not the switch is on, so turning it on
      // later does not produce clips of old moments.
      for (const Moment& moment : take_moments(*entry.session.moments))
        work.push_back({id,
                        entry.url,
                        buffer_overlapping(*entry.session.buffer, moment.start, moment.end),
                        {},
                        highlight_of(moment)});
    }
  }
  // Moments taken while automatic clips are off are gone for good.
  if (!state.auto_clips.load()) return;
  for (PendingClip& clip : work) {
    lanes.post(clip.id, [&state, &app, clip = std::move(clip)] {
      auto saved = save_clip(clip.segments, profile_clips_dir(state), "ia");
      if (!saved) {
        report_failure("auto clip failed", saved.error());
        return;
      }
      emit_clip_event(app, "auto-clip", new_clip_info(clip.id, clip.url, *saved, clip.highlight));
    });
  }
}

}  // namespace

void auto_clip_cycle(AppState& state, AppHandle& app, ClipLanes& lanes) {
  chat_pass(state, app, lanes);
  series_pass(state, app, lanes);
  moment_pass(state, app, lanes);
}

void start_auto_clip_worker(AppState& state, AppHandle& app) {
  // The state's std::jthread supplies the stop token; destroying it requests the stop and joins
  // the worker.
  state.auto_clip_worker = std::jthread([&state, &app](std::stop_token stop) {
    ClipLanes lanes;  // destroyed (its running cuts waited for) when the worker ends
    std::mutex mutex;
    std::condition_variable_any wake;
    for (;;) {
      {
        std::unique_lock lock(mutex);
        // Nothing notifies this condition, and its predicate is always false, so the wait ends by
        // timeout or by a stop. Both return false, hence the separate stop test. The period runs
        // from the end of one cycle to the start of the next.
        if (wake.wait_for(lock, stop, kAutoClipPeriod, [] { return false; }) || stop.stop_requested()) return;
      }
      // An exception costs the rest of this cycle, including the passes not yet run, but the
      // worker goes on with the next one.
      try {
        auto_clip_cycle(state, app, lanes);
      } catch (const std::exception& e) {
        report_failure("auto clip failed", e.what());
      } catch (...) {
        report_failure("auto clip failed", "unknown error");
      }
    }
  });
}

std::expected<StreamInfo, std::string> set_series(AppState& state, std::uint32_t id, std::optional<double> secs) {
  std::lock_guard lock(state.streams_mutex);
  auto it = state.streams.find(id);
  if (it == state.streams.end()) return std::unexpected("Ese stream ya no está activo");
  StreamEntry& entry = it->second;
  if (!secs) {
    entry.series.on = false;
  } else {
    // A refused length changes nothing: a running series goes on as it was.
    if (!(*secs >= 10.0 && *secs <= 120.0)) return std::unexpected("Cada clip debe durar entre 10 y 120 s");
    // Only switching on resets the position and the count. A series with 4 parts made at 30 s that
    // is changed to 60 s goes on from its position, and its next clip is part 5.
    if (!entry.series.on) {
      entry.series.position = buffer_newest_end(*entry.session.buffer);
      entry.series.made = 0;
    }
    entry.series.secs = *secs;
    entry.series.on = true;
  }
  // The lock is still held here, as stream_info requires of its caller.
  return stream_info(id, entry);
}

void set_auto_clips(AppState& state, bool on) { state.auto_clips.store(on); }

}  // namespace kv
