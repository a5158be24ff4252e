#pragma once
// The stream registry: starting, listing, pausing, resuming and stopping the
// capture sessions held in AppState::streams. The capture commands and the
// assistant tools run these same bodies. Errors are the Spanish sentences the
// front end shows.
//
// Threads: any thread but the main one (they kill and start processes with the
// stream map locked). start_stream holds the map's lock from its count check
// to the insert; pause and resume hold it for their whole body; stop holds it
// only to take the entry out and tears the session down outside it.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/records.h"

namespace kv {

class AppHandle;
struct AppState;

inline constexpr std::size_t kMaxStreams = 5;

// Why a start with this trimmed link is refused while `running` holds the
// links of the sessions in the stream map, checked in this order: the link
// itself, the number of sessions, a session already recording the link.
std::optional<std::string> start_refusal(std::string_view link, const std::vector<std::string_view>& running);

std::expected<StreamInfo, std::string> start_stream(AppState& state, AppHandle& app, std::string_view url);
std::vector<StreamInfo> list_streams(AppState& state);
std::expected<StreamInfo, std::string> pause_stream(AppState& state, std::uint32_t id);
std::expected<StreamInfo, std::string> resume_stream(AppState& state, std::uint32_t id);
// Nothing happens for an id not in the map. Waits for no tool: the recorder
// and the session's running measuring run are killed at once.
void stop_stream(AppState& state, std::uint32_t id);
// Stops every session (the window is closing): recorders killed and reaped,
// threads joined, session folders deleted, so minutes of buffered video are
// not left behind in the temporary folder.
void stop_all_streams(AppState& state);

}  // namespace kv
