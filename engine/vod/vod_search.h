#pragma once
// The pure parts of the highlight search in a past broadcast (the job itself
// is engine/vod/vod_job.h): listen to the whole audio once
// (yt-dlp piped into ffmpeg, one RMS level per 2 s of 8 kHz mono audio), run
// the moment detector over those windows (loudness only), keep the best
// moments up to the count asked for, fill up with the loudest stretches when
// the detector found too few, and download just those time ranges with
// yt-dlp as "vod_{ms}_{n}.mp4" clips into the clips folder.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/analysis/moment_detector.h"
#include "engine/media/astats.h"
#include "engine/records.h"

namespace kv {

// The ffmpeg audio filter of the listening pass: one level per 2 s window
// (read with AstatsLineReader).
std::string vod_listen_filter();

// The moments to fetch: the detector's best `count` by score (time order
// among equal scores), filled up from the loudest windows ([t - 20, t + 10],
// skipped within 10 s of a chosen moment), then sorted by start.
std::vector<Moment> choose_vod_moments(std::vector<Moment> detected, const std::vector<LoudnessWindow>& samples,
                                       std::size_t count);

// "*{start:.1}-{end:.1}" for yt-dlp's --download-sections.
std::string vod_section(const Moment& moment);

// A path as a yt-dlp output template: "%" doubled, so the folder's name can
// never be read as a template field.
std::string ytdlp_output_template(const std::filesystem::path& path);

// "vod_{ms}_{n}.mp4" in the folder.
std::filesystem::path vod_clip_path(const std::filesystem::path& folder, std::uint64_t ms, std::uint64_t n);

inline constexpr std::string_view kVodCancelled = "Cancelado";
inline constexpr std::string_view kVodCannotListen = "No pude escuchar el video. ¿El link es correcto y es público?";
inline constexpr std::size_t kVodMinWindows = 15;
inline constexpr std::chrono::milliseconds kVodPoll{150};

}  // namespace kv
