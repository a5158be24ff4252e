#include "fakes/hls_broadcast.h"

#include <cstdlib>
#include <stdexcept>
#include <thread>

#include <signal.h>

#include <fmt/format.h>

#include "engine/base/process.h"
#include "support/fake_tools.h"

namespace fs = std::filesystem;

namespace kv::test {

namespace {

constexpr const char* kPlaylist = "stream.m3u8";

std::size_t count_of(std::string_view text, std::string_view part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

fs::path config_home() {
  const char* value = std::getenv("XDG_CONFIG_HOME");
  if (!value || !*value) throw std::logic_error("YtdlpTrust needs the test's own XDG_CONFIG_HOME");
  return value;
}

// Writes the certificate and the configuration; gives the certificate's path.
fs::path write_trust(const fs::path& folder, const std::string& pem) {
  fs::create_directories(folder);
  write_file(folder / "broadcast.pem", pem);
  write_file(folder / "config", "--compat-options no-certifi\n");
  return folder / "broadcast.pem";
}

// Serves the playlist and the segments in `dir` under /live/.
void serve_folder(LoopbackHttp& http, const fs::path& dir) {
  http.server().Get(R"(/live/([A-Za-z0-9_]+\.(m3u8|ts)))", [dir](const httplib::Request& req, httplib::Response& res) {
    // The encoder renames each file into place, so a read sees a whole one.
    const fs::path file = dir / req.matches[1].str();
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) {
      res.status = 404;
      return;
    }
    const bool playlist = req.matches[2] == "m3u8";
    res.set_header("Cache-Control", playlist ? "no-cache" : "max-age=60");
    res.set_content(read_file(file), playlist ? "application/vnd.apple.mpegurl" : "video/mp2t");
  });
  http.start();
}

// The encoder's command: the inputs, the picture as H.264 with a key frame
// every 2 s (so every segment starts with one and lasts 2 s), the tone as AAC,
// and 2-second HLS segments in `dir` with these playlist options.
std::vector<std::string> encoder_argv(const fs::path& dir, const std::vector<std::string>& inputs,
                                      const std::vector<std::string>& playlist_options) {
  const auto ffmpeg = real_tool("ffmpeg");
  if (!ffmpeg) throw std::runtime_error("ffmpeg is not installed");
  std::vector<std::string> argv = {ffmpeg->string(), "-hide_banner", "-loglevel", "error", "-nostdin"};
  argv.insert(argv.end(), inputs.begin(), inputs.end());
  argv.insert(argv.end(), {"-map",     "0:v",     "-map", "1:a", "-c:v",        "libx264", "-preset",       "ultrafast",
                           "-pix_fmt", "yuv420p", "-g",   "60",  "-keyint_min", "60",      "-sc_threshold", "0",
                           "-c:a",     "aac",     "-b:a", "96k", "-f",          "hls",     "-hls_time",     "2"});
  argv.insert(argv.end(), playlist_options.begin(), playlist_options.end());
  argv.insert(argv.end(), {"-hls_segment_filename", (dir / "seg%d.ts").string(), (dir / kPlaylist).string()});
  return argv;
}

}  // namespace

HlsBroadcast::HlsBroadcast() {
  serve_folder(http_, dir_.path());
  SpawnOptions options;
  options.out = Stdio::Null;
  options.err = Stdio::Inherit;  // errors only: they belong in the test's log
  // The picture and the tone made in real time, as a camera would; a sliding
  // window of the newest six segments.
  auto started = Child::spawn(encoder_argv(dir_.path(),
                                           {"-re", "-f", "lavfi", "-i", "testsrc2=size=320x180:rate=30", "-re", "-f",
                                            "lavfi", "-i", "sine=frequency=440:sample_rate=48000"},
                                           {"-hls_list_size", "6", "-hls_flags", "delete_segments+temp_file"}),
                              options);
  if (!started) throw std::runtime_error("cannot start the broadcast's encoder: " + started.error());
  encoder_ = std::move(*started);
}

HlsBroadcast::~HlsBroadcast() {
  encoder_.reset();  // a Child still running is killed and reaped
  http_.stop();
}

std::string HlsBroadcast::url() const { return http_.url() + "/live/" + kPlaylist; }

std::string HlsBroadcast::playlist() const { return read_file(dir_.path() / kPlaylist); }

bool HlsBroadcast::wait_until_live(std::size_t segments, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (true) {
    if (count_of(playlist(), "#EXTINF") >= segments) return true;
    if (!encoder_ || encoder_->try_wait() || std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

bool HlsBroadcast::end() {
  if (!encoder_) return false;
  // ffmpeg ends on SIGINT as at the end of its input: it finishes the last
  // segment and writes the playlist's end mark.
  // One that does not end within the limit fails the test instead of
  // hanging it (and is killed when reset).
  ::kill(encoder_->pid(), SIGINT);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!encoder_->try_wait() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const bool ended = encoder_->try_wait().has_value();
  encoder_.reset();
  return ended && playlist().find("#EXT-X-ENDLIST") != std::string::npos;
}

PastBroadcast::PastBroadcast(int secs, const std::vector<int>& loud_at) {
  std::string volume = "0.01";
  for (int from : loud_at) volume = fmt::format("if(between(t,{},{}),1.0,{})", from, from + 2, volume);
  auto encoded = run(encoder_argv(
      dir_.path(),
      {"-f", "lavfi", "-i", fmt::format("testsrc2=size=320x180:rate=30:duration={}", secs), "-f", "lavfi", "-i",
       fmt::format("sine=frequency=440:sample_rate=48000:duration={},volume='{}':eval=frame", secs, volume)},
      {"-hls_list_size", "0", "-hls_playlist_type", "vod"}));
  if (!encoded || !encoded->status.success())
    throw std::runtime_error("cannot encode the past broadcast: " + (encoded ? encoded->err : encoded.error()));
  serve_folder(http_, dir_.path());
}

std::string PastBroadcast::url() const { return http_.url() + "/live/" + kPlaylist; }

YtdlpTrust::YtdlpTrust(const std::string& certificate_pem)
    : folder_(config_home() / "yt-dlp"), cert_file_("SSL_CERT_FILE", write_trust(folder_, certificate_pem).string()) {}

YtdlpTrust::~YtdlpTrust() {
  std::error_code ec;
  fs::remove_all(folder_, ec);
}

}  // namespace kv::test
