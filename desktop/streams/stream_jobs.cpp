/*
 * Answers three questions about streams: what the picture looks like now, where it can be played
 * and whether a channel is live. The functions taking the state copy what they need under its
 * locks and pass it to a job on the blocking pool, where the slow media tools run. Previews have a
 * further step: the result goes back into the stream's entry, so a repeated request for the same
 * segment needs no job.
 */
#include "desktop/streams/stream_jobs.h"

#include <sodium.h>

#include <fmt/format.h>

#include "desktop/app_state.h"
#include "desktop/core/tasks.h"
#include "engine/capture/links.h"
#include "engine/capture/preview_file.h"
#include "engine/media/tool_lookup.h"

namespace kv {
namespace {

std::string base64(std::string_view bytes) {
  // The encoded length counts a terminating NUL: 3 bytes need 4 characters plus the NUL, so 5 are
  // reserved and the string is cut back to 4.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// The second text must already be lower case, since only the first is folded, and only its ASCII
// letters. "True" matches "true".
bool equals_ignoring_case(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

std::string preview_data_url(std::string_view jpeg) { return fmt::format("data:image/jpeg;base64,{}", base64(jpeg)); }

}  // namespace

std::optional<std::string> stream_preview_job(const std::filesystem::path& segment) {
  auto still = make_preview_still(segment);
  if (!still) return std::nullopt;
  return preview_data_url(*still);
}

std::optional<std::string> stream_play_url_job(std::string_view link, std::uint32_t height,
                                               std::chrono::milliseconds deadline) {
  // yt-dlp tries the alternatives between slashes from left to right: sound and picture within the
  // height, picture alone within it, then both again without a height limit. With 720, a stream
  // offered only at 1080 still gets an address.
  std::string selector = fmt::format(
      "b[height<={0}][protocol^=m3u8]/bv[height<={0}][protocol^=m3u8]/b[protocol^=m3u8]/bv[protocol^=m3u8]", height);
  auto answer = ytdlp_read("-g", "-f", selector, youtube_live_url(link), deadline);
  if (!answer || !answer->starts_with("https://")) return std::nullopt;
  return answer;
}

bool channel_is_live_job(std::string_view link, std::chrono::milliseconds deadline) {
  auto answer = ytdlp_read("--skip-download", "--print", "is_live", youtube_live_url(link), deadline);
  return answer && equals_ignoring_case(*answer, "true");
}

std::expected<std::optional<std::string>, std::string> stream_preview(AppState& state, std::uint32_t id) {
  std::optional<Segment> newest;
  std::optional<PreviewCache> cache;
  // This shared copy keeps the stills alive for the job even if the stream is removed once the
  // lock is released.
  std::shared_ptr<PreviewStills> stills;
  {
    std::lock_guard lock(state.streams_mutex);
    auto it = state.streams.find(id);
    if (it == state.streams.end()) return std::optional<std::string>();
    // Only the last segment is used, so a tail of 0.1 s is enough to ask for.
    auto last = buffer_last_secs_locked(*it->second.session.buffer, 0.1);
    if (!last.empty()) newest = last.back();
    cache = it->second.preview;
    // Asked for now: the next segments are measured with their still.
    stills = it->second.session.previews;
    if (stills) stills->want();
  }
  if (!newest) return std::optional<std::string>();
  // The segment's path is the cache key: while no newer segment has arrived, the stored address is
  // returned without a job.
  if (cache && cache->segment == newest->path) return std::optional<std::string>(cache->data_url);
  // The still the analyser's run made of this segment, else one of its own.
  auto job = run_blocking([stills, segment = *newest]() -> std::optional<std::string> {
    if (stills) {
      if (auto jpeg = stills->take(segment, kPreviewStillWait)) return preview_data_url(*jpeg);
    }
    return stream_preview_job(segment.path);
  });
  if (!job) return std::unexpected(job.error());
  if (!*job) return std::optional<std::string>();
  {
    // The entry is looked up again because the stream may have ended while the job ran without the
    // lock. In that case nothing is cached, but the caller still gets the still.
    std::lock_guard lock(state.streams_mutex);
    auto it = state.streams.find(id);
    if (it != state.streams.end()) it->second.preview = PreviewCache{newest->path, **job};
  }
  return *job;
}

std::expected<std::optional<std::string>, std::string> stream_play_url(AppState& state, std::uint32_t id) {
  std::string link;
  {
    std::lock_guard lock(state.streams_mutex);
    auto it = state.streams.find(id);
    if (it == state.streams.end() || it->second.url == "test:") return std::optional<std::string>();
    link = it->second.url;
  }
  std::uint32_t height = 0;
  {
    // Taken after the stream map's lock is released, so the two locks are never held together
    // here.
    std::lock_guard lock(state.settings_mutex);
    height = state.settings.preview_height;
  }
  return run_blocking([&] { return stream_play_url_job(link, height); });
}

std::expected<bool, std::string> channel_is_live(std::string_view url) {
  if (!url.starts_with("https://") && !url.starts_with("http://")) return std::unexpected("Link no válido");
  // The job gets its own copy of the link, as a string_view does not keep its text alive.
  return run_blocking([link = std::string(url)] { return channel_is_live_job(link); });
}

}  // namespace kv
