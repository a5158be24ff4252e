#pragma once
// The automatic clip worker: one background thread for all sessions that cuts
// chat-vote clips, series parts and detected moments, and reports each clip to
// the window as "auto-clip". Plus the two switches: series mode per session
// and automatic (detector) clips for the whole application.
//
// Threads: the worker holds the stream map's lock only while it collects the
// work of a pass, one session lock at a time inside it; the cuts run with no
// lock held, on one lane per session (clip_lanes.h): a session's clips keep
// their order (chat, series, moments of each cycle), and one session's slow
// cut never delays another's. set_series and set_auto_clips run on the main
// thread.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "desktop/streams/clip_lanes.h"
#include "engine/records.h"

namespace kv {

class AppHandle;
struct AppState;

inline constexpr std::chrono::milliseconds kAutoClipPeriod{500};

// One cycle: the chat pass, the series pass, then the moment pass. Each clip
// is handed to its session's lane; the cycle does not wait for the cuts.
void auto_clip_cycle(AppState& state, AppHandle& app, ClipLanes& lanes);

// Starts the worker thread (AppState::auto_clip_worker), which sleeps
// kAutoClipPeriod, runs a cycle, and so on for the life of the state. Call
// once, at start-up; `app` must outlive the state.
void start_auto_clip_worker(AppState& state, AppHandle& app);

// secs absent: series mode off. Present: 10..120 s, switching it on from the
// buffer's newest end or changing the length of a running series. A refused
// length changes nothing. Errors: "Ese stream ya no está activo",
// "Cada clip debe durar entre 10 y 120 s".
std::expected<StreamInfo, std::string> set_series(AppState& state, std::uint32_t id, std::optional<double> secs);

void set_auto_clips(AppState& state, bool on);

}  // namespace kv
