// The asset route under a hostile local program that has no token: how long a
// real request (1 MiB clip, GET with the token) waits while 40 connections
// send a header line every 3 s, or while 40 connections stay silent, against
// the same request on a quiet route; and how much the process grows while one
// connection sends 100 MB of headers, and after it ends. The route runs with
// its production limits. Rounds turn the order of the three cases.
//
// Targets: a real request under either attack is answered about as fast as on
// a quiet route (well under a second, never after the attack ends); the
// header flood leaves resident memory flat (a few MiB at most).
//
//   bench_asset_route [rounds, default 3]
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include "bench/interpolated_percentile.h"
#include "desktop/asset_scope.h"
#include "engine/base/unique_fd.h"
#include "shell/asset_server.h"

namespace kv {
namespace {

using bench::interpolated_percentile;

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int kAttackers = 40;
constexpr auto kGiveUp = std::chrono::seconds(60);

UniqueFd connect_to(int port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return UniqueFd();
  return fd;
}

// Milliseconds from connect to the whole answer of a real request; negative
// when it failed or did not end within kGiveUp.
double real_request_ms(const shell::AssetServer& server, const std::string& target, std::size_t expected_size) {
  const auto start = Clock::now();
  UniqueFd fd = connect_to(server.port());
  if (!fd) return -1;
  const std::string request =
      fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nConnection: close\r\n\r\n", target, server.port());
  if (!write_all(fd.get(), request)) return -1;
  std::string answer;
  char buffer[65536];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(start + kGiveUp - Clock::now()).count();
    if (left <= 0) return -1;
    pollfd p{fd.get(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    const ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  const auto body = answer.find("\r\n\r\n");
  if (!answer.starts_with("HTTP/1.1 200") || body == std::string::npos || answer.size() - body - 4 != expected_size)
    return -1;
  return ms;
}

// 40 connections without a token; `slow` ones send a header line every 3 s
// from a thread of their own until the attack is dropped.
class Attack {
 public:
  Attack(int port, bool slow) {
    for (int i = 0; i < kAttackers; ++i) {
      UniqueFd fd = connect_to(port);
      if (fd && slow) write_all(fd.get(), "GET /x HTTP/1.1\r\n");
      if (fd) sockets_.push_back(std::move(fd));
    }
    if (slow)
      feeder_ = std::thread([this] {
        for (int line = 0; !stopped(std::chrono::seconds(3)); ++line)
          for (UniqueFd& fd : sockets_) write_all(fd.get(), fmt::format("X-Line-{}: a\r\n", line));
      });
    std::this_thread::sleep_for(std::chrono::seconds(1));  // every connection reaches the route
  }
  ~Attack() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    if (feeder_.joinable()) feeder_.join();
  }

 private:
  bool stopped(std::chrono::seconds wait) {
    std::unique_lock lock(mutex_);
    return wake_.wait_for(lock, wait, [this] { return stop_; });
  }
  std::vector<UniqueFd> sockets_;
  std::thread feeder_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
};

double rss_mib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

// Sends up to 100 MB of header lines without a token; the bytes the route
// took before it closed the connection.
std::size_t header_flood(int port) {
  UniqueFd fd = connect_to(port);
  if (!fd) return 0;
  timeval tv{10, 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  std::string line = "X-Flood: " + std::string(1000, 'a') + "\r\n";
  std::size_t sent = 0;
  if (!write_all(fd.get(), "GET /x HTTP/1.1\r\n")) return 0;
  while (sent < 100'000'000 && write_all(fd.get(), line)) sent += line.size();
  return sent;
}

int run_bench(int rounds) {
  char dir_template[] = "/tmp/kv-asset-bench-XXXXXX";
  if (!mkdtemp(dir_template)) return 1;
  const fs::path dir = dir_template;
  const fs::path clip = dir / "clips" / "clip.mp4";
  fs::create_directories(clip.parent_path());
  const std::size_t clip_size = 1 << 20;
  std::ofstream(clip, std::ios::binary) << std::string(clip_size, 'v');

  auto scope = std::make_shared<AssetScope>(std::vector<fs::path>{dir / "clips"}, dir / "data");
  auto started = shell::AssetServer::start(scope);
  if (!started) {
    std::fprintf(stderr, "%s\n", started.error().c_str());
    return 1;
  }
  const shell::AssetServer& server = **started;
  const std::string target = server.base().substr(server.origin().size()) + clip.string();

  const std::vector<std::string> cases = {"quiet", "slow headers", "silent"};
  std::map<std::string, std::vector<double>> samples;
  int failed = 0;
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const std::string& name = cases[(i + static_cast<std::size_t>(round)) % cases.size()];
      std::unique_ptr<Attack> attack;
      if (name != "quiet") attack = std::make_unique<Attack>(server.port(), name == "slow headers");
      const double ms = real_request_ms(server, target, clip_size);
      if (ms < 0) ++failed;
      samples[name].push_back(ms < 0 ? std::chrono::duration<double, std::milli>(kGiveUp).count() : ms);
    }
  }

  const double rss_before = rss_mib();
  const std::size_t taken = header_flood(server.port());
  const double rss_during = rss_mib();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const double rss_after = rss_mib();
  const double flood_then_ms = real_request_ms(server, target, clip_size);

  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  std::printf("asset route, %d rounds in turning order, %d hostile connections; load average %.1f %.1f %.1f\n", rounds,
              kAttackers, load[0], load[1], load[2]);
  std::printf("%-13s %10s %10s %12s\n", "real request", "ms p50", "ms p95", "p50/quiet");
  const double quiet = interpolated_percentile(samples["quiet"], 0.5);
  for (const std::string& name : cases)
    std::printf("%-13s %10.1f %10.1f %12.1f\n", name.c_str(), interpolated_percentile(samples[name], 0.5),
                interpolated_percentile(samples[name], 0.95), interpolated_percentile(samples[name], 0.5) / quiet);
  std::printf(
      "header flood: %.1f MB taken before the close; RSS %.1f MiB before, +%.1f MiB at its end, +%.1f MiB 2 s "
      "later; a real request after it: %.1f ms\n",
      static_cast<double>(taken) / 1e6, rss_before, rss_during - rss_before, rss_after - rss_before, flood_then_ms);
  if (failed)
    std::printf("%d real requests failed or waited over %lld s\n", failed, static_cast<long long>(kGiveUp.count()));
  started->reset();
  fs::remove_all(dir);
  return 0;
}

}  // namespace
}  // namespace kv

int main(int argc, char** argv) { return kv::run_bench(argc > 1 ? std::atoi(argv[1]) : 3); }
