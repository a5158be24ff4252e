#pragma once
// A live broadcast on a loopback HTTPS server, served the way live sites
// serve theirs: ffmpeg encodes the test picture and a tone in real time
// (H.264 and AAC, a key frame every 2 s) into 2-second MPEG-TS segments and a
// playlist that keeps the newest few and has no end mark while the broadcast
// runs. end() stops the encoder, which finishes its last segment and closes
// the playlist with the end mark, as a broadcast that is over does.
//
// PastBroadcast is one that is over, as a site keeps it for replay.
//
// The address ends in ".m3u8", so yt-dlp reads it through its generic
// extractor, with no site extractor and no network. YtdlpTrust makes the
// yt-dlp that a test starts trust the server's certificate.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/base/child_spawn.h"
#include "fakes/loopback_http.h"
#include "support/temp_home.h"

namespace kv::test {

class HlsBroadcast {
 public:
  // Starts the encoder and the server; throws when either cannot start.
  HlsBroadcast();
  ~HlsBroadcast();  // the encoder killed, the server stopped, the files removed
  HlsBroadcast(const HlsBroadcast&) = delete;
  HlsBroadcast& operator=(const HlsBroadcast&) = delete;

  std::string url() const;  // https://127.0.0.1:PORT/live/stream.m3u8
  const std::string& certificate_pem() const { return http_.certificate_pem(); }

  // True once the playlist lists at least `segments` segments; false when the
  // limit passes first or the encoder has ended.
  bool wait_until_live(std::size_t segments, std::chrono::milliseconds limit);

  // Ends the broadcast and waits for the encoder to exit. True when it did
  // (within 30 s) and the playlist then carries the end mark.
  bool end();

 private:
  std::string playlist() const;

  TempDir dir_;
  LoopbackHttp http_{/*tls=*/true};
  std::optional<Child> encoder_;
};

class PastBroadcast {
 public:
  // `secs` seconds of the test picture and a quiet tone, loud for the 2
  // seconds from each of `loud_at`, encoded before the constructor returns
  // into a playlist of 2-second segments with its end mark. Throws when the
  // encoder fails.
  PastBroadcast(int secs, const std::vector<int>& loud_at);
  PastBroadcast(const PastBroadcast&) = delete;
  PastBroadcast& operator=(const PastBroadcast&) = delete;

  std::string url() const;  // https://127.0.0.1:PORT/live/stream.m3u8
  const std::string& certificate_pem() const { return http_.certificate_pem(); }

 private:
  TempDir dir_;
  LoopbackHttp http_{/*tls=*/true};
};

// While it lives, the yt-dlp children of this process trust the broadcast's
// certificate: a yt-dlp configuration in XDG_CONFIG_HOME (which the test's
// TempHome has made its own) has yt-dlp take OpenSSL's trust store rather than
// its bundled list, and SSL_CERT_FILE puts the certificate in that store.
// Certificates are still checked.
class YtdlpTrust {
 public:
  explicit YtdlpTrust(const std::string& certificate_pem);  // throws without XDG_CONFIG_HOME
  ~YtdlpTrust();
  YtdlpTrust(const YtdlpTrust&) = delete;
  YtdlpTrust& operator=(const YtdlpTrust&) = delete;

 private:
  std::filesystem::path folder_;  // XDG_CONFIG_HOME/yt-dlp
  ScopedEnv cert_file_;
};

}  // namespace kv::test
