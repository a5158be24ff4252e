#pragma once
// Three small operations on sessions whose media work runs on the blocking
// pool: a preview still of a session, its play address and whether a channel
// is live. Each body checks its arguments,
// copies what it needs under the stream map's lock, runs its job with no lock
// held, and answers a failed job's own text when the job itself fails.
//
// Threads: the bodies are called from tasks, never the main thread; the jobs
// block their caller until their child process has ended.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "engine/records.h"

namespace kv {

struct AppState;

inline constexpr std::chrono::milliseconds kYtdlpQueryDeadline{30000};

// A still of the segment as "data:image/jpeg;base64,..." and as preview.jpg
// beside it (written under a temporary name and renamed, so two previews at
// once never tear it). Nothing on any failure.
std::optional<std::string> stream_preview_job(const std::filesystem::path& segment);
// The stream's HLS address at most `height` pixels high, when yt-dlp gives one
// that begins with "https://".
std::optional<std::string> stream_play_url_job(std::string_view link, std::uint32_t height,
                                               std::chrono::milliseconds deadline = kYtdlpQueryDeadline);
// True only when yt-dlp says the link is live; every failure is false.
bool channel_is_live_job(std::string_view link, std::chrono::milliseconds deadline = kYtdlpQueryDeadline);

// Null (nothing) for an unknown id or an empty buffer; the still is made once
// per newest segment and cached in the entry.
std::expected<std::optional<std::string>, std::string> stream_preview(AppState& state, std::uint32_t id);
// Null for an unknown id and for the test source.
std::expected<std::optional<std::string>, std::string> stream_play_url(AppState& state, std::uint32_t id);
// "Link no válido" unless the link begins with "https://" or "http://".
std::expected<bool, std::string> channel_is_live(std::string_view url);

}  // namespace kv
