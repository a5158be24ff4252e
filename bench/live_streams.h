#pragma once
// What the benchmarks of recording sessions share: a throw-away home with a
// stand-in yt-dlp that hands on a live stream in real time, the five links
// they record, and the figures of the process tree (CPU time, resident
// memory, threads, children). Header only: every .cpp in bench/ is a program
// of its own.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <fmt/format.h>

namespace kv::bench {

// "test:" and four live links that the stand-in yt-dlp serves.
inline const std::vector<std::string> kFiveLinks{"test:", "https://live.example/1", "https://live.example/2",
                                                 "https://live.example/3", "https://live.example/4"};

// Removed with everything in it when it goes away.
struct BenchHome {
  std::filesystem::path home, tools, work;
  BenchHome() = default;
  BenchHome(const BenchHome&) = delete;
  BenchHome& operator=(const BenchHome&) = delete;
  ~BenchHome() {
    std::error_code ignored;
    if (!home.empty()) std::filesystem::remove_all(home, ignored);
  }
};

// Makes `home` a new one under /tmp (HOME, TMPDIR and the tools folder point into it)
// whose yt-dlp writes what a live stream looks like on yt-dlp's output:
// MPEG-TS of a 720p30 picture with sound, in real time.
inline void make_bench_home(BenchHome& home, const char* name) {
  std::string templ = fmt::format("/tmp/kv-bench-{}-XXXXXX", name);
  home.home = ::mkdtemp(templ.data());
  home.tools = home.home / "tools";
  home.work = home.home / "work";
  std::filesystem::create_directories(home.tools);
  std::filesystem::create_directories(home.work);
  std::filesystem::create_directories(home.home / "tmp");
  ::setenv("HOME", home.home.c_str(), 1);
  ::setenv("TMPDIR", (home.home / "tmp").c_str(), 1);
  ::setenv("KESTRAVO_TOOLS_DIR", home.tools.c_str(), 1);
  {
    std::ofstream script(home.tools / "yt-dlp");
    script << "#!/bin/sh\nexec ffmpeg -hide_banner -loglevel error -nostdin -re -f lavfi -i "
              "testsrc2=size=1280x720:rate=30 -f lavfi -i sine=frequency=440 -c:v mpeg2video -q:v 4 -g 60 "
              "-c:a aac -f mpegts -\n";
  }
  std::filesystem::permissions(home.tools / "yt-dlp", std::filesystem::perms::owner_all);
}

// The fields of /proc/{pid}/stat after the command name (field 3 onwards).
inline std::vector<std::string> stat_fields(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/stat");
  std::string line;
  std::getline(in, line);
  const auto close = line.rfind(')');
  if (close == std::string::npos) return {};
  std::istringstream rest(line.substr(close + 1));
  std::vector<std::string> fields;
  for (std::string f; rest >> f;) fields.push_back(f);
  return fields;
}

// Every process below this one, at any depth, zombies included.
inline std::vector<std::string> descendants() {
  std::vector<std::pair<std::string, std::string>> parents;  // (pid, ppid)
  if (DIR* proc = ::opendir("/proc")) {
    while (dirent* e = ::readdir(proc)) {
      if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
      auto fields = stat_fields(e->d_name);
      if (fields.size() > 1) parents.emplace_back(e->d_name, fields[1]);
    }
    ::closedir(proc);
  }
  std::vector<std::string> found{std::to_string(::getpid())};
  for (std::size_t i = 0; i < found.size(); ++i)
    for (const auto& [pid, ppid] : parents)
      if (ppid == found[i]) found.push_back(pid);
  found.erase(found.begin());
  return found;
}

// CPU seconds the whole tree has used so far: this process and every living
// descendant by its own and its reaped children's times, and every child
// already reaped through this process's children's times. Each process is
// counted once, whether it is still running or has been reaped.
struct TreeCpu {
  double total = 0;  // the whole tree
  double self = 0;   // this process's own threads
};
inline TreeCpu tree_cpu_seconds() {
  const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  // utime stime cutime cstime are fields 14-17 of the stat line.
  auto times = [&](const std::string& pid, bool with_children) {
    auto f = stat_fields(pid);
    if (f.size() < 15) return 0.0;
    double t = std::atof(f[11].c_str()) + std::atof(f[12].c_str());
    if (with_children) t += std::atof(f[13].c_str()) + std::atof(f[14].c_str());
    return t / tick;
  };
  const std::string self = std::to_string(::getpid());
  TreeCpu cpu{times(self, true), times(self, false)};
  for (const auto& pid : descendants()) cpu.total += times(pid, true);
  return cpu;
}

// A line of /proc/self/status ("VmRSS:", "Threads:") as a number.
inline double self_status(const char* key) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(key)) return std::atof(line.c_str() + std::string_view(key).size());
  return 0.0;
}

inline double rss_mb() { return self_status("VmRSS:") / 1024.0; }

}  // namespace kv::bench
