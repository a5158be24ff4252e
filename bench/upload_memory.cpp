// Memory and speed of uploads: youtube_publish and tiktok_post (a draft) of
// sparse 16 MiB and 1 GiB clips to a loopback sink, against a bare libcurl
// PUT of the same file (the floor of sending those bytes). Each upload runs
// in a fresh child process of this program, which reports its own peak
// resident memory; the sink runs here and throws the bytes away. Rounds turn
// the order of the three.
//
// Target: peak memory does not grow with the file's size (at most 16 MiB
// more for 1 GiB than for 16 MiB).
//
//   bench_upload_memory [rounds, default 5]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <vector>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <curl/curl.h>
#include <fmt/format.h>
#include <httplib.h>

#include "bench/interpolated_percentile.h"
#include "desktop/app_state.h"
#include "desktop/publishing/tiktok_post.h"
#include "desktop/publishing/tiktok_token.h"
#include "desktop/publishing/youtube_publish.h"
#include "desktop/publishing/youtube_token.h"
#include "desktop/secrets/secret_store.h"
#include "engine/base/process.h"

namespace kv {
namespace {

using bench::interpolated_percentile;

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Linux gives ru_maxrss in KiB. It is a high-water mark that never falls within a process, so two
// uploads measured in one process would both show the larger peak.
long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// --- the child: one upload -------------------------------------------------

int bare_curl_put(const std::string& url, const fs::path& file) {
  CURL* easy = curl_easy_init();
  FILE* in = std::fopen(file.c_str(), "rb");
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
  // With no read callback set, libcurl calls fread on this FILE* and sends the file a buffer at a
  // time, so the size of the clip does not show in this process's memory.
  curl_easy_setopt(easy, CURLOPT_READDATA, in);
  // A size known up front goes out as Content-Length; the curl_off_t cast matters because the
  // option is read as a variadic argument of exactly that type.
  curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(fs::file_size(file)));
  // The unary plus turns the lambda into a plain function pointer, which a variadic call needs.
  // Returning the full byte count tells libcurl to go on. Without this callback the reply body
  // would go to stdout, where run_case expects only the two figures.
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t count, void*) { return size * count; });
  const CURLcode rc = curl_easy_perform(easy);
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(easy);
  std::fclose(in);
  // An HTTP error status still gives CURLE_OK here, so the status is checked as well.
  return rc == CURLE_OK && status == 200 ? 0 : 1;
}

// Does one upload and prints "<peak KiB> <ms>" on stdout for run_case to parse; error texts go to
// stderr to keep that line alone. The exit status tells whether the upload worked. Any kind other
// than "curl" or "youtube" takes the tiktok branch. The clock starts before the libcurl or
// AppState setup, so the time includes it.
int run_child(const std::string& kind, const fs::path& file, const std::string& sink) {
  const auto start = Clock::now();
  int failed = 0;
  if (kind == "curl") {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    failed = bare_curl_put(sink + "/curl", file);
  } else {
    AppState state(Settings{}, file.parent_path());
    if (kind == "youtube") {
      // The sink's handlers never look at a token, so a made-up one will do, but it has to be
      // stored before the upload starts.
      store_youtube_token(state, "ya29.bench", 3600);
      auto done = youtube_publish(state, {file.string(), "Bench", "", "private", std::nullopt});
      if (!done) std::fprintf(stderr, "%s\n", done.error().c_str());
      failed = done ? 0 : 1;
    } else {
      store_tiktok_token(state, tiktok_account_name(), state.tiktok_api.token_cache.generation(), "act.bench", 86400);
      auto done = tiktok_post(state, {file.string(), "", "draft", "", false, false, false});
      if (!done) std::fprintf(stderr, "%s\n", done.error().c_str());
      failed = done ? 0 : 1;
    }
  }
  const auto ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  std::printf("%ld %.3f\n", peak_rss_kib(), ms);
  return failed;
}

// --- the parent: the sink and the rounds -------------------------------------

struct Sample {
  // Converted from the child's KiB by run_case.
  double rss_mib = 0;
  double ms = 0;
};

// Registers the replies that lead each upload through its steps: the POST handlers hand out an
// address on this same server, and the PUT handlers take the file there. The lambdas capture by
// value because they run on server threads after this function has returned.
void add_sink(httplib::Server& s, const std::string& url) {
  const auto discard = [](const httplib::Request&, httplib::Response& res, const httplib::ContentReader& content,
                          int status, std::string reply) {
    // Reads the body to its end piece by piece and keeps nothing; returning true asks for the next
    // piece.
    content([](const char*, size_t) { return true; });
    res.status = status;
    res.set_content(reply, "application/json");
  };
  s.Put("/curl", [=](const httplib::Request& q, httplib::Response& r, const httplib::ContentReader& c) {
    discard(q, r, c, 200, "{}");
  });
  s.Put("/upload/session", [=](const httplib::Request& q, httplib::Response& r, const httplib::ContentReader& c) {
    discard(q, r, c, 200, R"({"id":"BENCH"})");
  });
  s.Put("/tiktok/upload", [=](const httplib::Request& q, httplib::Response& r, const httplib::ContentReader& c) {
    discard(q, r, c, 201, "");
  });
  s.Post("/upload/youtube/v3/videos", [=](const httplib::Request&, httplib::Response& r) {
    r.set_header("Location", url + "/upload/session");
    r.set_content("", "application/json");
  });
  s.Post("/v2/post/publish/inbox/video/init/", [=](const httplib::Request&, httplib::Response& r) {
    // Doubled braces are literal braces to fmt, and the single {} takes the url.
    r.set_content(fmt::format(R"({{"data":{{"publish_id":"p","upload_url":"{}/tiktok/upload"}},"error":{{"code":"ok"}}}})", url),
                  "application/json");
  });
}

std::optional<Sample> run_case(const std::string& kind, const fs::path& file, const std::string& sink) {
  char self[4096] = {0};
  // readlink writes no terminating zero; the zeroed buffer and the one byte held back supply it.
  if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return std::nullopt;
  // These five arguments are what main recognises by argc == 5.
  auto out = run({self, "--child", kind, file.string(), sink});
  if (!out || !out->status.success()) {
    std::fprintf(stderr, "%s failed: %s\n", kind.c_str(), out ? out->err.c_str() : out.error().c_str());
    return std::nullopt;
  }
  long rss = 0;
  double ms = 0;
  if (std::sscanf(out->out.c_str(), "%ld %lf", &rss, &ms) != 2) return std::nullopt;
  return Sample{static_cast<double>(rss) / 1024.0, ms};
}

int run_bench(int rounds) {
  // A writable array, since mkdtemp replaces the X's in place.
  char home_template[] = "/tmp/kv-upload-bench-XXXXXX";
  if (!mkdtemp(home_template)) return 1;
  const fs::path home = home_template;
  // Set before any child starts, so that each one inherits it, as with the two API addresses
  // below.
  setenv("HOME", home.c_str(), 1);
  const fs::path clips = home / "Movies" / "KESTRAVO";
  fs::create_directories(clips);

  httplib::Server server;
  // Binding comes before serving because the url, and with it the replies in add_sink, needs the
  // chosen port.
  const int port = server.bind_to_any_port("127.0.0.1");
  const std::string url = fmt::format("http://127.0.0.1:{}", port);
  add_sink(server, url);
  std::thread serving([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  setenv("KESTRAVO_YOUTUBE_API_URL", url.c_str(), 1);
  setenv("KESTRAVO_TIKTOK_API_URL", url.c_str(), 1);

  // The labels are also map keys: the growth figures at the end look up "16 MiB" and "1 GiB" by
  // the same text.
  const std::vector<std::pair<std::string, std::uint64_t>> sizes = {{"16 MiB", 16ull << 20}, {"1 GiB", 1ull << 30}};
  const std::vector<std::string> kinds = {"curl", "youtube", "tiktok"};
  std::map<std::pair<std::string, std::string>, std::vector<Sample>> samples;
  for (const auto& [label, size] : sizes) {
    const fs::path file = clips / fmt::format("clip_{}.mp4", size);
    {
      int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      // Extending an empty file leaves a hole that reads as zeros and takes up no data blocks on
      // file systems with sparse files.
      if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) return 1;
      close(fd);
    }
    for (int round = 0; round < rounds; ++round) {
      for (std::size_t i = 0; i < kinds.size(); ++i) {
        // Round 0 runs curl, youtube, tiktok; round 1 starts at index 1 and runs youtube, tiktok,
        // curl.
        const std::string& kind = kinds[(i + static_cast<std::size_t>(round)) % kinds.size()];
        auto sample = run_case(kind, file, url);
        if (!sample) return 1;
        samples[{label, kind}].push_back(*sample);
      }
    }
    fs::remove(file);
  }
  // stop() makes listen_after_bind return; without it the join would wait forever.
  server.stop();
  serving.join();
  fs::remove_all(home);

  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  std::printf("uploads to a loopback sink, %d rounds in turning order; load average %.1f %.1f %.1f\n", rounds, load[0],
              load[1], load[2]);
  std::printf("%-7s %-8s %10s %10s %10s %10s %12s %12s\n", "size", "upload", "rss p50", "rss max", "ms p50", "ms p95",
              "MiB/s p50", "time/curl");
  std::map<std::string, double> rss_by;
  for (const auto& [label, size] : sizes) {
    // Worked out ahead of the rows because each of them divides by it; curl's own row shows 1.00x.
    const double curl_p50 = [&] {
      std::vector<double> ms;
      for (const Sample& s : samples[{label, "curl"}]) ms.push_back(s.ms);
      return interpolated_percentile(ms, 0.5);
    }();
    for (const std::string& kind : kinds) {
      std::vector<double> ms, rss;
      for (const Sample& s : samples[{label, kind}]) {
        ms.push_back(s.ms);
        rss.push_back(s.rss_mib);
      }
      const double p50 = interpolated_percentile(ms, 0.5);
      rss_by[label + kind] = interpolated_percentile(rss, 0.5);
      // Throughput is MiB over seconds: 1 GiB with a median of 500 ms gives 1024 / 0.5 = 2048
      // MiB/s.
      std::printf("%-7s %-8s %9.1fM %9.1fM %10.1f %10.1f %12.1f %11.2fx\n", label.c_str(), kind.c_str(),
                  interpolated_percentile(rss, 0.5), *std::max_element(rss.begin(), rss.end()), p50, interpolated_percentile(ms, 0.95),
                  static_cast<double>(size) / (1 << 20) / (p50 / 1000.0), p50 / curl_p50);
    }
  }
  bool ok = true;
  for (const std::string& kind : kinds) {
    // Compares medians, so a single high round does not decide: 30.0 MiB against 45.5 MiB is +15.5
    // and meets the target.
    const double growth = rss_by["1 GiB" + kind] - rss_by["16 MiB" + kind];
    const bool within = growth <= 16.0;
    // Curl's growth is printed for comparison but cannot fail the run; youtube or tiktok over the
    // limit makes the exit status 2.
    ok = ok && (kind == "curl" || within);
    std::printf("peak memory growth from 16 MiB to 1 GiB, %s: %+.1f MiB (target at most 16 MiB: %s)\n", kind.c_str(),
                growth, within ? "met" : "missed");
  }
  return ok ? 0 : 2;
}

}  // namespace
}  // namespace kv

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--child") return kv::run_child(argv[2], argv[3], argv[4]);
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  // atoi gives 0 for text that is not a number; raising it to 1 keeps the sample lists from being
  // empty when max_element is dereferenced.
  return kv::run_bench(std::max(rounds, 1));
}
