/*
 * Finds the highlights of a recorded video by its sound and downloads each one as a clip. First
 * yt-dlp streams the audio through a pipe into ffmpeg, whose log read_levels turns into loudness
 * windows and moments. choose_vod_moments then picks from these, and each pick is fetched by its
 * own yt-dlp run, one after another. The cancel flag is checked throughout, and the callbacks in
 * VodEvents are optional and called from the thread that runs the job.
 */
#include "engine/vod/vod_job.h"

#include <cerrno>
#include <cstdio>
#include <thread>

#include <poll.h>
#include <unistd.h>

#include <fmt/format.h>

#include "engine/base/process.h"
#include "engine/base/utf8.h"
#include "engine/media/astats.h"
#include "engine/media/probe.h"
#include "engine/media/stills.h"
#include "engine/media/tool_lookup.h"
#include "engine/vod/vod_search.h"

namespace kv {

namespace {

using Clock = std::chrono::steady_clock;

std::uint64_t epoch_millis() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before 1970 would wrap to a huge number in the unsigned cast.
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

// Takes the descriptor by reference and sets it to -1, so closing it a second time does nothing
// instead of hitting a reused number.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

bool cancelled(const VodRequest& request) { return request.cancel && request.cancel->load(); }

struct Listened {
  std::vector<LoudnessWindow> samples;
  std::vector<Moment> moments;
};

// Reads ffmpeg's diagnostic output line by line, feeding the detector. Stops
// at the end of the output, a read error, a line that is not UTF-8, or a
// cancel (checked after every window and whenever ffmpeg is quiet for one
// poll period).
void read_levels(int fd, const VodRequest& request, const VodEvents& events, Listened& out) {
  MomentDetector detector(AnalyserConfig{3.0, 20.0, 8.0, false});
  AstatsLineReader reader;
  double last_report = 0.0;
  std::string pending;
  char buffer[8192];
  while (true) {
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(kVodPoll.count()));
    // A signal that interrupts the wait is no error; the poll is simply repeated.
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return;
    if (ready == 0) {
      if (cancelled(request)) return;
      continue;
    }
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // 0 is the end of the output. Text still in pending without a line feed is dropped.
    if (n <= 0) return;
    // A read can end in the middle of a line, so the rest waits here: after "ab\ncd", "ab" is
    // handled and "cd" stays until its line feed arrives.
    pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (std::size_t feed; (feed = pending.find('\n', start)) != std::string::npos; start = feed + 1) {
      std::string_view line(pending.data() + start, feed - start);
      if (line.ends_with('\r')) line.remove_suffix(1);
      if (!is_valid_utf8(line)) return;
      auto sample = reader.line(line);
      if (!sample) continue;
      out.samples.push_back(*sample);
      if (auto moment = detector.detect_moment(sample->time, sample->time + 2.0, sample->level))
        out.moments.push_back(*moment);
      // Progress is measured from the last reported window, which limits the callback to once per
      // 30 s of audio, not of running time.
      if (sample->time - last_report >= 30.0) {
        if (events.listening) events.listening(sample->time);
        last_report = sample->time;
      }
      if (cancelled(request)) return;
    }
    // Removes all handled lines at once; start is just past the last line feed, or 0 if there was
    // none.
    pending.erase(0, start);
    // ffmpeg's lines are short; a run without a line feed this long is not one.
    if (pending.size() > (1u << 20)) return;
  }
}

ClipInfo vod_clip_info(const VodRequest& request, const std::filesystem::path& path,
                       const std::optional<std::filesystem::path>& thumbnail, double duration, Clock::duration took,
                       const Moment& moment) {
  ClipInfo info;
  info.stream_id = 0;
  info.url = request.link;
  info.path = path;
  info.thumbnail = thumbnail;
  info.duration_secs = duration;
  info.took_ms = static_cast<std::uint64_t>(
      std::max<std::int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count(), 0));
  info.created_at = epoch_millis();
  // A moment without a positive score leaves highlight unset.
  if (moment.score > 0) info.highlight = highlight_of(moment);
  info.trigger = "vod";
  return info;
}

}  // namespace

// Returns the number of clips written, 0 if no moment was chosen. A download that fails is
// reported and the loop goes on, but a cancel or a tool that cannot be started ends the job with
// an error, even after earlier clips were handed to events.clip.
std::expected<std::uint64_t, std::string> vod_clips_job(const VodRequest& request, const VodEvents& events) {
  auto report = [&](std::string_view line) {
    if (events.report) {
      events.report(line);
    } else {
      std::string text = fmt::format("{}\n", line);
      std::fwrite(text.data(), 1, text.size(), stderr);
    }
  };

  // Listening: yt-dlp writes the audio into a pipe that ffmpeg reads.
  auto pipe = make_pipe();
  if (!pipe) return std::unexpected(pipe.error());
  std::vector<std::string> fetch_audio = ytdlp_base_command();
  // "--" ends the options, so a link that begins with a dash is still taken as a link. Audio-only
  // formats are tried first, since the picture is not needed for listening.
  fetch_audio.insert(fetch_audio.end(), {"-f", "ba/wa/w", "-o", "-", "--", request.link});
  SpawnOptions audio_options;
  audio_options.out = Stdio::Null;
  audio_options.err = Stdio::Null;
  audio_options.stdout_fd = pipe->write;
  auto ytdlp = Child::spawn(fetch_audio, audio_options);
  // The parent must give up its copy of the write end: a pipe reports its end only when all
  // writers have closed, so ffmpeg would otherwise wait for more audio after yt-dlp is done.
  close_fd(pipe->write);
  if (!ytdlp) {
    close_fd(pipe->read);
    return std::unexpected(ytdlp.error());
  }
  SpawnOptions listen_options;
  listen_options.out = Stdio::Null;
  listen_options.err = Stdio::Pipe;
  listen_options.stdin_fd = pipe->read;
  auto ffmpeg = Child::spawn({tool_path("ffmpeg").string(), "-hide_banner", "-nostdin", "-loglevel", "info", "-i",
                              "pipe:0", "-vn", "-af", vod_listen_filter(), "-f", "null", "-"},
                             listen_options);
  // With the parent's copy of the read end closed, yt-dlp gets a broken pipe once ffmpeg is gone,
  // instead of blocking on a full pipe.
  close_fd(pipe->read);
  if (!ffmpeg) return std::unexpected(ffmpeg.error());  // yt-dlp is killed and reaped on the way out

  Listened listened;
  int err_fd = ffmpeg->take_stderr();
  read_levels(err_fd, request, events, listened);
  close_fd(err_fd);  // ffmpeg gets a broken pipe if it still writes
  if (cancelled(request)) return std::unexpected(std::string(kVodCancelled));
  // Has to come after err_fd is closed: when read_levels stops early, ffmpeg could otherwise block
  // on a full pipe and this wait would not end.
  ExitStatus listen_status = ffmpeg->wait();
  // A failed exit is accepted if enough windows were measured, so audio that breaks off late can
  // still give clips.
  if (!listen_status.success() && listened.samples.size() < kVodMinWindows)
    return std::unexpected(std::string(kVodCannotListen));

  // Choosing (a moment still open in the detector is dropped).
  std::vector<Moment> chosen = choose_vod_moments(std::move(listened.moments), listened.samples, request.count);
  // yt-dlp may still be sending audio if listening stopped early; the wait then reaps it.
  ytdlp->kill();
  ytdlp->wait();
  // One stamp serves the whole run, and the number n tells its clips apart.
  const std::uint64_t stamp = epoch_millis();
  if (chosen.empty()) return 0;

  // Fetching.
  std::uint64_t written = 0;
  const std::uint64_t total = chosen.size();
  for (std::uint64_t n = 1; n <= total; ++n) {
    const Moment& moment = chosen[n - 1];
    if (cancelled(request)) return std::unexpected(std::string(kVodCancelled));
    if (events.fetching) events.fetching(n, total);
    const auto began = Clock::now();
    const auto path = vod_clip_path(request.folder, stamp, n);
    std::vector<std::string> fetch = ytdlp_base_command();
    // Prefers a single file of at most 1080 rows, then separate video and audio merged into mp4,
    // then the best single file of any height.
    fetch.insert(fetch.end(),
                 {"-f", "b[height<=1080]/bv[height<=1080]+ba/b", "--merge-output-format", "mp4", "--download-sections",
                  vod_section(moment), "-o", ytdlp_output_template(path), "--", request.link});
    SpawnOptions quiet;
    quiet.out = Stdio::Null;
    quiet.err = Stdio::Null;
    auto download = Child::spawn(fetch, quiet);
    if (!download) return std::unexpected(download.error());
    std::optional<ExitStatus> status;
    while (true) {
      // A cancel wins over a download that has just ended.
      if (cancelled(request)) return std::unexpected(std::string(kVodCancelled));  // killed and reaped on the way out
      // try_wait gives nothing while the download runs; polling it instead of blocking lets a
      // cancel take effect within about one kVodPoll.
      if ((status = download->try_wait())) break;
      std::this_thread::sleep_for(kVodPoll);
    }
    if (!status->success()) report(fmt::format("vod moment {} failed", n));

    std::error_code ec;
    // The file on disk decides whether a clip counts, not the exit status; without one there is no
    // callback and written stays as it is.
    if (!std::filesystem::exists(path, ec)) continue;
    auto thumbnail_path = path;
    thumbnail_path.replace_extension("jpg");
    std::optional<std::filesystem::path> thumbnail;
    if (auto made = make_thumbnail(path, thumbnail_path)) thumbnail = *made;
    // The moment's own length is the fallback: 12 s to 42 s gives 30 unless the probe can measure
    // the file.
    double duration = moment.end - moment.start;
    if (auto probed = probe_duration(path)) duration = *probed;
    if (events.clip) events.clip(vod_clip_info(request, path, thumbnail, duration, Clock::now() - began, moment));
    ++written;
  }
  return written;
}

}  // namespace kv
