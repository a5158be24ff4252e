// The record of exports under way: an export is listed for exactly as long
// as it runs, by its folder's canonical path and this process's id, and
// exports that start and end at once never lose each other's entries.
#include "desktop/clips/export_places.h"

#include <algorithm>
#include <latch>
#include <thread>

#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

TEST(ExportPlaces, AnExportIsListedWhileItRunsAndTakesOnlyItsOwnEntryAway) {
  test::TempHome home;
  const fs::path data = home.data_dir();
  const fs::path root = fs::canonical(home.path());
  fs::create_directories(root / "Vídeos");
  fs::create_directories(root / "Otra");
  fs::create_directories(root / "bad\xFF");  // a name the record's text could not hold
  fs::create_directory_symlink(root / "Otra", root / "enlace");
  const pid_t self = ::getpid();
  {
    const ExportUnderWay first(data, root / "Vídeos");
    EXPECT_EQ(read_export_places(data), (std::vector<ExportPlace>{{root / "Vídeos", self}}));
    {
      // A second export to the same folder, one through a link (listed as
      // the folder it leads to) and ones that cannot be listed.
      const ExportUnderWay second(data, root / "Vídeos");
      const ExportUnderWay linked(data, root / "enlace");
      const ExportUnderWay missing(data, root / "falta");
      const ExportUnderWay not_utf8(data, root / "bad\xFF");
      EXPECT_EQ(read_export_places(data),
                (std::vector<ExportPlace>{{root / "Vídeos", self}, {root / "Vídeos", self}, {root / "Otra", self}}));
    }
    EXPECT_EQ(read_export_places(data), (std::vector<ExportPlace>{{root / "Vídeos", self}}));
  }
  EXPECT_TRUE(read_export_places(data).empty());
  EXPECT_FALSE(fs::exists(data / "exports.json"));
}

TEST(ExportPlaces, ExportsStartingAndEndingAtOnceKeepEveryEntry) {
  test::TempHome home;
  const fs::path data = home.data_dir();
  const fs::path root = fs::canonical(home.path());
  constexpr int kExports = 12;
  std::vector<ExportPlace> expected;
  for (int i = 0; i < kExports; ++i) {
    expected.push_back({root / fmt::format("carpeta-{}", i), ::getpid()});
    fs::create_directories(expected.back().folder);
  }
  std::latch listed(kExports), release(1);
  std::vector<std::jthread> exports;
  for (int i = 0; i < kExports; ++i)
    exports.emplace_back([&, i] {
      const ExportUnderWay running(data, expected[i].folder);
      listed.count_down();
      release.wait();
    });
  listed.wait();
  auto places = read_export_places(data);
  std::ranges::sort(places, {}, [](const ExportPlace& p) { return p.folder; });
  std::ranges::sort(expected, {}, [](const ExportPlace& p) { return p.folder; });
  EXPECT_EQ(places, expected);
  release.count_down();
  exports.clear();  // joins
  EXPECT_TRUE(read_export_places(data).empty());
}

}  // namespace
}  // namespace kv
