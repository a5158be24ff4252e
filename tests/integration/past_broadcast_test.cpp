// The past-broadcast search with the real yt-dlp (set-up's) and real ffmpeg,
// on a broadcast that is over, served from a loopback HTTPS server and read
// through yt-dlp's generic extractor: it listens to the whole sound, then
// fetches the loud stretches as clips.
#include <regex>

#include <gtest/gtest.h>

#include "engine/base/process.h"
#include "engine/media/probe.h"
#include "engine/media/tool_lookup.h"
#include "engine/vod/vod_job.h"
#include "fakes/hls_broadcast.h"
#include "support/required_tools.h"
#include "support/temp_home.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

// The loudest moment of the file's sound in dB (0 is full scale).
double loudest(const fs::path& media) {
  auto measured = run({tool_path("ffmpeg").string(), "-hide_banner", "-nostdin", "-i", media.string(), "-vn", "-af",
                       "volumedetect", "-f", "null", "-"});
  std::smatch found;
  if (!measured || !std::regex_search(measured->err, found, std::regex("max_volume: (-?[0-9.]+) dB"))) return -1e9;
  return std::stod(found[1].str());
}

TEST(PastBroadcast, TheSearchFetchesItsLoudStretchesAsClipsThatPlay) {
  if (!fs::exists(tool_path("yt-dlp"))) KV_SKIP_UNLESS_TOOLS_REQUIRED("yt-dlp is not installed");
  test::TempHome home;
  test::TempDir clips;
  // Quiet but for two stretches far enough apart to be two moments.
  test::PastBroadcast broadcast(80, {20, 62});
  test::YtdlpTrust trust(broadcast.certificate_pem());

  std::vector<ClipInfo> written;
  std::vector<std::string> reports;
  VodEvents events;
  events.clip = [&](const ClipInfo& clip) { written.push_back(clip); };
  events.report = [&](std::string_view line) { reports.emplace_back(line); };
  VodRequest request{broadcast.url(), 2, clips.path(), std::make_shared<std::atomic<bool>>(false)};
  auto count = vod_clips_job(request, events);
  ASSERT_TRUE(count) << count.error();
  EXPECT_EQ(*count, 2u);
  EXPECT_TRUE(reports.empty()) << reports.front();  // no download failed

  ASSERT_EQ(written.size(), 2u);
  for (const ClipInfo& clip : written) {
    SCOPED_TRACE(clip.path.string());
    EXPECT_EQ(clip.path.parent_path(), clips.path());
    EXPECT_TRUE(clip.thumbnail && fs::exists(*clip.thumbnail));
    // A moment reaches from 20 s before its loud window to 8 s after it.
    auto duration = probe_duration(clip.path);
    ASSERT_TRUE(duration) << duration.error();
    EXPECT_NEAR(*duration, 30.0, 2.5);
    EXPECT_NEAR(clip.duration_secs, *duration, 0.001);
    // Its own stretch is in it: the tone peaks near -18 dB there and near
    // -58 dB everywhere else.
    EXPECT_GT(loudest(clip.path), -30.0);
    auto decoded = run({tool_path("ffmpeg").string(), "-hide_banner", "-nostdin", "-v", "error", "-i",
                        clip.path.string(), "-f", "null", "-"});
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(decoded->status.success());
    EXPECT_EQ(decoded->err, "");
  }
}

}  // namespace
}  // namespace kv
