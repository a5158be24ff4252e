/*
 * Checks which files a scope made of folders will hand out. Patterns are expanded into folders
 * first; a scope built from them and the data folder then resolves a requested path to its real
 * location or refuses it. The fixture lays out clips, private files and links in a temporary
 * folder, so links, parent steps and look-alike names are tried on a real file system.
 */
#include "desktop/asset_scope.h"

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

TEST(AssetScopePatterns, ExpandToTheirFoldersAndDropUnknownValues) {
  AssetScopeVars vars{.video = "/home/ana/Vídeos", .home = "/home/ana", .app_data = "/home/ana/data"};
  EXPECT_EQ(expand_asset_patterns(kBuiltinAssetPatterns, vars),
            (std::vector<fs::path>{"/home/ana/Vídeos/KESTRAVO", "/home/ana/Movies/KESTRAVO",
                                   "/home/ana/Videos/KESTRAVO", "/home/ana/data/brand"}));

  // No video folder configured, a relative HOME: those patterns admit nothing.
  AssetScopeVars partial{.video = std::nullopt, .home = "relative/home", .app_data = "/d"};
  // Only the pattern under the data folder is left, since the others need a video folder or an
  // absolute home.
  EXPECT_EQ(expand_asset_patterns(kBuiltinAssetPatterns, partial), (std::vector<fs::path>{"/d/brand"}));

  constexpr std::array<std::string_view, 3> odd = {"$NOPE/x/**", "/abs/**", "$HOME/x"};
  EXPECT_TRUE(expand_asset_patterns(odd, vars).empty());
}

class AssetScopeFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // KESTRAVO-old begins with the name of an admitted folder, so a scope that compared paths as
    // plain text would let it in.
    for (const char* file : {"home/Movies/KESTRAVO/clip.mp4", "home/Movies/KESTRAVO/sub/deep/thumb.jpg",
                             "home/Movies/KESTRAVO-old/clip.mp4", "home/secret.txt", "home/private/file.txt",
                             "data/settings.json", "data/secrets.json", "data/mcp.json", "data/brand/logo.png",
                             "data/brand/0a1b2c3d4e5f/logo.png", "external/vids/a.mp4", "picked/clip.mp4"}) {
      fs::create_directories((root() / file).parent_path());
      test::write_file(root() / file, "x");
    }
    // These links sit inside an admitted folder and differ in where they lead: the first two point
    // out of it, the third to a clip beside it.
    fs::create_symlink(root() / "home/secret.txt", root() / "home/Movies/KESTRAVO/link-out.mp4");
    fs::create_directory_symlink(root() / "home/private", root() / "home/Movies/KESTRAVO/dir-link");
    fs::create_symlink(root() / "home/Movies/KESTRAVO/clip.mp4", root() / "home/Movies/KESTRAVO/inner-link.mp4");
    // A clips folder that is itself a link to another disk.
    fs::create_directories(root() / "home/Videos");
    fs::create_directory_symlink(root() / "external/vids", root() / "home/Videos/KESTRAVO");
  }

  const fs::path& root() const { return dir_.path(); }

  AssetScope builtin_scope() const {
    // With no video folder set, the clips folders are Movies and Videos under the test's home.
    AssetScopeVars vars{.video = std::nullopt, .home = root() / "home", .app_data = root() / "data"};
    // The data folder is also passed by itself, because it has to stay closed even when a wider
    // folder is admitted later, except for the brand folder inside it.
    return AssetScope(expand_asset_patterns(kBuiltinAssetPatterns, vars), root() / "data");
  }

  // GoogleTest makes a new fixture object for each test, so every test starts from a fresh tree
  // and none sees another's folders.
  test::TempDir dir_;
};

TEST_F(AssetScopeFiles, AdmitsOnlyFilesInsideTheScope) {
  // Missing stands for NotFound and Refused for Forbidden. Every Refused path below leads to a
  // file that exists, so the refusal comes from where the file lies and not from its absence.
  enum Want { Ok, Missing, Refused };
  struct Case {
    const char* path;
    Want want;
  } cases[] = {
      {"home/Movies/KESTRAVO/clip.mp4", Ok},
      {"home/Movies/KESTRAVO/sub/deep/thumb.jpg", Ok},
      {"home/Movies/KESTRAVO/inner-link.mp4", Ok},
      {"home/Videos/KESTRAVO/a.mp4", Ok},  // through the linked clips folder
      {"external/vids/a.mp4", Ok},         // the same file by its real path
      {"data/brand/logo.png", Ok},
      {"data/brand/0a1b2c3d4e5f/logo.png", Ok},
      {"home/Movies/KESTRAVO-old/clip.mp4", Refused},
      {"home/Movies/KESTRAVO/../KESTRAVO-old/clip.mp4", Refused},
      {"home/Movies/KESTRAVO/../../secret.txt", Refused},
      {"home/Movies/KESTRAVO/link-out.mp4", Refused},
      {"home/Movies/KESTRAVO/dir-link/file.txt", Refused},
      {"data/brand/../secrets.json", Refused},
      {"data/settings.json", Refused},
      {"data/mcp.json", Refused},
      {"picked/clip.mp4", Refused},
      {"home/Movies/KESTRAVO/missing.mp4", Missing},
      {"home/Movies/KESTRAVO", Missing},  // a folder is not a file
      {"data/brand", Missing},
  };
  AssetScope scope = builtin_scope();
  for (const Case& c : cases) {
    auto got = scope.resolve(root() / c.path);
    switch (c.want) {
      case Ok:
        // An ASSERT, because the next line reads the value, which must not be done on a result
        // that holds an error.
        ASSERT_TRUE(got.has_value()) << c.path;
        // The answer is the path with links resolved: home/Videos/KESTRAVO/a.mp4 comes back as
        // external/vids/a.mp4 under the root.
        EXPECT_EQ(*got, fs::canonical(root() / c.path)) << c.path;
        break;
      case Missing:
        ASSERT_FALSE(got.has_value()) << c.path;
        EXPECT_EQ(got.error(), AssetRefusal::NotFound) << c.path;
        break;
      case Refused:
        ASSERT_FALSE(got.has_value()) << c.path;
        EXPECT_EQ(got.error(), AssetRefusal::Forbidden) << c.path;
        break;
    }
  }
  // A relative path is turned down as not found, although the same path below the root is served.
  auto relative = scope.resolve("home/Movies/KESTRAVO/clip.mp4");
  ASSERT_FALSE(relative.has_value());
  EXPECT_EQ(relative.error(), AssetRefusal::NotFound);
}

TEST_F(AssetScopeFiles, AFolderAdmittedAtRunTimeServesItsFilesButNeverTheDataFolder) {
  AssetScope scope = builtin_scope();
  // Asked first without the folder, to show that allow_folder is what makes the difference.
  EXPECT_FALSE(scope.resolve(root() / "picked/clip.mp4").has_value());
  ASSERT_TRUE(scope.allow_folder(root() / "picked").has_value());
  EXPECT_TRUE(scope.resolve(root() / "picked/clip.mp4").has_value());

  // Even a clips folder chosen at the data folder itself (or above it) leaves
  // the settings and secrets out.
  ASSERT_TRUE(scope.allow_folder(root()).has_value());
  EXPECT_EQ(scope.resolve(root() / "data/settings.json").error(), AssetRefusal::Forbidden);
  EXPECT_EQ(scope.resolve(root() / "data/secrets.json").error(), AssetRefusal::Forbidden);
  EXPECT_TRUE(scope.resolve(root() / "data/brand/logo.png").has_value());
  // Refused under the built-in folders, this file is now served, which proves that admitting the
  // root took effect and that the refusals above are the data folder's own rule.
  EXPECT_TRUE(scope.resolve(root() / "home/secret.txt").has_value());

  EXPECT_FALSE(scope.allow_folder("relative/folder").has_value());
}

TEST_F(AssetScopeFiles, AFolderCreatedAfterItWasAdmittedIsServed) {
  AssetScope scope = builtin_scope();
  // Admitting succeeds while the folder does not exist yet, and no second call is made after it is
  // created. A check that needed the real path at this moment would fail here.
  ASSERT_TRUE(scope.allow_folder(root() / "later/clips").has_value());
  fs::create_directories(root() / "later/clips");
  test::write_file(root() / "later/clips/new.mp4", "x");
  EXPECT_TRUE(scope.resolve(root() / "later/clips/new.mp4").has_value());
}

}  // namespace
}  // namespace kv
