// Finished renders take the first free name of their series and never
// replace anything, by either road (rename that refuses a taken name, or an
// exclusive reservation renamed over).
#include "engine/edit/claim_name.h"

#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

using Claim = std::expected<fs::path, std::string> (*)(const fs::path&, const fs::path&, const NameSeries&);

// One of the two ways to claim a name. The tests loop over both, so they must agree on names,
// contents and error text; `name` only labels failures.
struct Road {
  const char* name;
  Claim claim;
};
const Road kRoads[] = {{"rename", &claim_free_name}, {"reservation", &claim_free_name_by_reservation}};

// Sorted, because a directory iterator gives entries in no fixed order and the result is compared
// with a whole vector.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ClaimFreeName, TakesTheFirstFreeNameOfTheSeriesAndKeepsWhatIsThere) {
  struct Case {
    std::string clip;
    std::vector<std::string> existing;  // a trailing slash makes a folder
    std::string suffix, expected;
  };
  // The series runs from the bare suffix to 2, 3 and on, and the first gap wins: with
  // clip_marca.mp4 and clip_marca3.mp4 present the answer is clip_marca2.mp4, not a number past
  // the highest.
  const Case cases[] = {
      {"clip_1_30s.mp4", {}, "recorte", "clip_1_30s_recorte.mp4"},
      {"clip.mp4", {"clip_recorte.mp4", "clip_recorte2.mp4"}, "recorte", "clip_recorte3.mp4"},
      {"clip.mp4", {"clip_marca.mp4", "clip_marca3.mp4"}, "marca", "clip_marca2.mp4"},
      {"x.mov", {"x_musica.mp4/"}, "musica", "x_musica2.mp4"},  // any entry counts, not only files
      {"a.b.mp4", {}, "marca", "a.b_marca.mp4"},                // only the last extension goes
      {".hidden", {}, "marca", ".hidden_marca.mp4"},            // a leading dot is not an extension
      {"\xFF\xFE.mp4", {}, "marca", "clip_marca.mp4"},          // a stem that is not UTF-8
      {"", {}, "recorte", "clip_recorte.mp4"},                  // no file name at all
  };
  for (const Road& road : kRoads) {
    test::TempDir dir;
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(road.name) + " " + c.expected);
      // The expected names differ from case to case, which keeps the folders apart. A new case
      // that repeats one would find its name already taken.
      const fs::path folder = dir.path() / c.expected;  // one folder per case
      fs::create_directories(folder / ".work");
      for (const auto& name : c.existing) {
        if (name.ends_with('/'))
          fs::create_directories(folder / name);
        else
          test::write_file(folder / name, "earlier " + name);
      }
      // The render starts below the target folder, so both are on one file system; a rename cannot
      // cross to another.
      const fs::path rendered = folder / ".work" / "out.mp4";
      test::write_file(rendered, "new render");
      auto claimed = road.claim(rendered, folder, derived_clip_names(folder / c.clip, c.suffix));
      ASSERT_TRUE(claimed) << claimed.error();
      EXPECT_EQ(*claimed, folder / c.expected);
      EXPECT_EQ(test::read_file(*claimed), "new render");
      // The render is moved, not copied: nothing may stay behind in the work folder.
      EXPECT_FALSE(fs::exists(rendered));
      for (const auto& name : c.existing) {
        if (!name.ends_with('/')) {
          EXPECT_EQ(test::read_file(folder / name), "earlier " + name);
        }
      }
    }
  }
}

TEST(ClaimFreeName, JobsFinishingTogetherGetOneNameEach) {
  for (const Road& road : kRoads) {
    SCOPED_TRACE(road.name);
    test::TempDir dir;
    // Takes the first name beforehand, so the eight jobs compete for the names after it.
    test::write_file(dir.path() / "S_musica.mp4", "earlier");
    constexpr int kJobs = 8;
    // Sized before the threads start. Each job writes only its own element, so no lock is needed
    // and no reallocation can happen under them.
    std::vector<fs::path> claimed(kJobs);
    std::vector<std::thread> jobs;
    for (int i = 0; i < kJobs; ++i) {
      const fs::path work = dir.path() / (".work" + std::to_string(i));
      fs::create_directories(work);
      test::write_file(work / "out.mp4", "render " + std::to_string(i));
      // `i` and `work` are captured by value because both change or end with the loop step while
      // the thread may still be running.
      jobs.emplace_back([&, i, work] {
        auto got = road.claim(work / "out.mp4", dir.path(), derived_clip_names(dir.path() / "S.mp4", "musica"));
        // A failed claim leaves an empty path. A single one would still count as distinct, so the
        // content check after the join is what exposes it.
        if (got) claimed[i] = *got;
      });
    }
    for (auto& job : jobs) job.join();
    std::set<fs::path> distinct(claimed.begin(), claimed.end());
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kJobs));
    for (int i = 0; i < kJobs; ++i) EXPECT_EQ(test::read_file(claimed[i]), "render " + std::to_string(i));
    EXPECT_EQ(test::read_file(dir.path() / "S_musica.mp4"), "earlier");
    EXPECT_FALSE(distinct.contains(dir.path() / "S_musica.mp4"));
  }
}

TEST(ClaimFreeName, AFolderThatIsGoneLeavesTheRenderWhereItWas) {
  for (const Road& road : kRoads) {
    SCOPED_TRACE(road.name);
    test::TempDir dir;
    test::write_file(dir.path() / "out.mp4", "render");
    auto claimed = road.claim(dir.path() / "out.mp4", dir.path() / "gone", derived_clip_names("S.mp4", "marca"));
    ASSERT_FALSE(claimed);
    EXPECT_EQ(claimed.error(), "No such file or directory");
    // Neither road may leave a reservation or a half-made folder behind when it fails.
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.mp4"});
  }
}

}  // namespace
}  // namespace kv
