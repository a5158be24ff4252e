// Client profiles: the name rules, and what switching, adding, renaming and
// removing save, clear and delete, on a temporary HOME.
#include "desktop/profiles/profiles.h"

#include <gtest/gtest.h>

#include "desktop/app_state.h"
#include "desktop/core/paths.h"
#include "desktop/current_profile.h"
#include "desktop/secrets/secret_store.h"
#include "support/temp_home.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string repeat(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(ProfileNames, FolderNames) {
  // Characters that are dropped leave their neighbours alone, so "Café & Co" keeps both spaces
  // around the lost "&". A name with nothing left becomes "Cliente". The limit is 40 characters,
  // not bytes: 45 times "ñ", two bytes each in UTF-8, is cut to 40. In the case of 39 "x" and "
  // yz", the 40th character is the space, which stays.
  const std::pair<std::string, std::string> cases[] = {
      {"Ana", "Ana"},
      {"Café & Co", "Café  Co"},
      {"  Dos  espacios  ", "Dos  espacios"},
      {"!!!", "Cliente"},
      {"🎮 Gamer_Pro-1 🎮", "Gamer_Pro-1"},
      {"東京チャンネル", "東京チャンネル"},
      {"Canal ٣\tdos", "Canal ٣dos"},  // Arabic-Indic digit kept, tab dropped
      {"a/b\\c:..", "abc"},
      {repeat("x", 39) + " yz", repeat("x", 39) + " "},  // cut after trimming: may end in a space
      {repeat("ñ", 45), repeat("ñ", 40)},
  };
  for (const auto& [name, folder] : cases) EXPECT_EQ(profile_folder_name(name), folder) << name;
}

TEST(ProfileNames, CheckTrimsMeasuresInCharactersAndRefusesClashes) {
  // The empty id: a hand-edited settings.json.
  const std::vector<Profile> list = {{"aaaaaaaaaaaa", "Ana"}, {"bbbbbbbbbbbb", "!!!"}, {"", "Eva"}};
  const std::string length = "El nombre del cliente debe tener de 1 a 40 caracteres";
  const std::string taken = "Ya tienes un cliente con ese nombre";
  struct Case {
    std::string name;
    // Nothing means a new profile, checked against the whole list. An id leaves out that profile,
    // and the empty text is an id like the others, so the two must not be confused.
    std::optional<std::string> except;
    std::expected<std::string, std::string> want;
  };
  const Case cases[] = {
      {"  Ana  ", "aaaaaaaaaaaa", "Ana"},
      {"  Luis  ", {}, "Luis"},
      {repeat("ñ", 40), {}, repeat("ñ", 40)},
      {repeat("ñ", 41), {}, std::unexpected(length)},
      {"   ", {}, std::unexpected(length)},
      {"", {}, std::unexpected(length)},
      {"ANA", {}, std::unexpected(taken)},
      {"Ana!", {}, std::unexpected(taken)},
      {"ana", "aaaaaaaaaaaa", "ana"},       // renaming a profile to its own name in another case
      {"Ána", {}, "Ána"},                   // only ASCII letters fold
      {"???", {}, std::unexpected(taken)},  // folder "Cliente", like "!!!"
      {"Cliente", {}, std::unexpected(taken)},
      {"eva", {}, std::unexpected(taken)},  // no exception: the profile with the empty id counts too
      {"eva", "", "eva"},                   // renaming the profile whose id is empty
  };
  // The comparison covers the trimmed name on success and the exact message on refusal.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(check_profile_name(c.name, list, c.except), c.want);
  }
}

TEST(ProfileNames, IdsAndScopedSecretNames) {
  const std::string id = new_profile_id();
  EXPECT_TRUE(is_profile_id(id)) << id;
  EXPECT_NE(new_profile_id(), id);
  // One digit short, one too long, upper case, path characters and a letter past "f".
  // "../../x/abcd" is exactly 12 characters long, so a check of the length alone would let it
  // through.
  for (const char* bad : {"", "0a1b2c3d4e5", "0a1b2c3d4e5f0", "0A1B2C3D4E5F", "../../x/abcd", "0a1b2c3d4e5g"})
    EXPECT_FALSE(is_profile_id(bad)) << bad;

  // Without a current client a secret keeps its plain name; with one, "@" and the id are appended.
  // The last line of the test puts the process-wide profile back.
  set_current_profile("");
  EXPECT_EQ(profile_scoped_name("youtube"), "youtube");
  set_current_profile("0a1b2c3d4e5f");
  EXPECT_EQ(profile_scoped_name("tiktok"), "tiktok@0a1b2c3d4e5f");
  set_current_profile("");
}

// What the store tests share, held as a local in each test. home must come first: state takes its
// clips folder from it, and the secrets ask for the data folder under the HOME it sets.
struct ProfilesFixture {
  test::TempHome home;
  AppState state{Settings{}, home.clips_dir()};
  // A fixed machine id and no keyring keep the tests independent of the computer they run on.
  std::unique_ptr<SecretStore> secrets = std::make_unique<SecretStore>(SecretStore::Sources{
      .data_dir = [] { return app_data_dir(); },
      .machine_id = [] { return std::optional<std::string>("test-machine"); },
      .keyring = nullptr,
  });
  // The current profile is process-wide, so it is emptied on both ends, whatever ran before or
  // runs next.
  ProfilesFixture() { set_current_profile(""); }
  ~ProfilesFixture() { set_current_profile(""); }
  std::string settings_file() const { return test::read_file(home.data_dir() / "settings.json"); }
};

TEST(ProfileStore, AddRenameAndTheLimit) {
  ProfilesFixture f;
  auto added = add_profile(f.state, "  Ana  ");
  ASSERT_TRUE(added) << added.error();
  ASSERT_EQ(added->list.size(), 1u);
  EXPECT_EQ(added->list[0].name, "Ana");
  EXPECT_TRUE(is_profile_id(added->list[0].id));
  EXPECT_EQ(added->active, "");  // a new profile does not become current
  // The max of 10 is one more than the nine clients the list can hold, as the limit check further
  // down shows.
  EXPECT_EQ(write_profiles_view(*added),
            "{\"active\":\"\",\"list\":[{\"id\":\"" + added->list[0].id + "\",\"name\":\"Ana\"}],\"max\":10}");
  EXPECT_NE(f.settings_file().find("\"name\": \"Ana\""), std::string::npos);
  const std::string ana = added->list[0].id;

  // A bad name is reported even for an unknown id; an unknown id next.
  EXPECT_EQ(rename_profile(f.state, "ffffffffffff", "").error(),
            "El nombre del cliente debe tener de 1 a 40 caracteres");
  // The name is valid this time, so the missing id is what gets reported.
  EXPECT_EQ(rename_profile(f.state, "ffffffffffff", "Luis").error(), "Ese cliente ya no existe");
  auto renamed = rename_profile(f.state, ana, " Ana María ");
  ASSERT_TRUE(renamed) << renamed.error();
  EXPECT_EQ(renamed->list[0].name, "Ana María");

  // Eight more besides Ana make nine, the most the list takes. The numbers also keep the folder
  // names apart, so none is refused as a clash.
  for (int i = 2; i <= 9; ++i) ASSERT_TRUE(add_profile(f.state, "Cliente " + std::to_string(i)));
  const std::string before = f.settings_file();
  auto tenth = add_profile(f.state, "Uno más");
  ASSERT_FALSE(tenth);
  EXPECT_EQ(tenth.error(), "Ya tienes 9 clientes, el máximo. Quita uno para añadir otro.");
  // A refused add must not even save: the file is the same byte for byte.
  EXPECT_EQ(f.settings_file(), before);
  EXPECT_EQ(profiles_view(f.state).list.size(), 9u);
  EXPECT_EQ(profiles_view(f.state).max, 10u);
}

TEST(ProfileStore, SwitchSavesMakesCurrentAndEmptiesBothTokenCaches) {
  ProfilesFixture f;
  const std::string ana = add_profile(f.state, "Ana")->list[0].id;
  // The three rounds are a real switch, a switch to the profile already current, and a return to
  // no client. Both caches are filled anew each round, because a token that survived would let one
  // client's uploads go out on another's account.
  for (const std::string& target : {ana, ana, std::string()}) {  // also to the profile already current
    f.state.youtube_api.token_cache.store("yt", 3600s);
    f.state.tiktok_api.token_cache.store("tt", 3600s);
    auto view = switch_profile(f.state, target);
    ASSERT_TRUE(view) << view.error();
    EXPECT_EQ(view->active, target);
    EXPECT_EQ(current_profile_id(), target);
    EXPECT_EQ(f.state.youtube_api.token_cache.get(), std::nullopt);
    EXPECT_EQ(f.state.tiktok_api.token_cache.get(), std::nullopt);
    // settings.json is checked beside the value in memory, since the choice has to be there at the
    // next start.
    EXPECT_NE(f.settings_file().find("\"activeProfile\": \"" + target + "\""), std::string::npos);
  }
  // An unknown id is refused before anything changes: the empty profile from the last round is
  // still current.
  EXPECT_EQ(switch_profile(f.state, "ffffffffffff").error(), "Ese cliente ya no existe");
  EXPECT_EQ(current_profile_id(), "");
}

TEST(ProfileStore, FailedSaveOfASwitchLeavesTheCurrentProfileAndTokens) {
  ProfilesFixture f;
  const std::string ana = add_profile(f.state, "Ana")->list[0].id;
  // With a plain file where the folder was, settings.json cannot be created below it, so every
  // save from here on fails.
  fs::remove_all(f.home.data_dir());
  test::write_file(f.home.data_dir(), "a file where the data folder should be");
  f.state.youtube_api.token_cache.store("yt", 3600s);
  auto view = switch_profile(f.state, ana);
  // The save has to come before the other effects of a switch. If the profile or the tokens
  // changed first, a failed save would leave the running program on a client that settings.json
  // does not name.
  ASSERT_FALSE(view);
  EXPECT_FALSE(view.error().empty());
  EXPECT_EQ(current_profile_id(), "");
  EXPECT_EQ(f.state.youtube_api.token_cache.get(), "yt");
  EXPECT_EQ(f.state.settings.active_profile, "");
}

// Adding, renaming and removing a profile whose save fails leave the list in
// memory as settings.json has it.
TEST(ProfileStore, FailedSavesLeaveTheListAsItWas) {
  ProfilesFixture f;
  const std::string ana = add_profile(f.state, "Ana")->list[0].id;
  // A copy, because the calls below work on the list itself.
  const std::vector<Profile> before = f.state.settings.profiles;
  fs::remove_all(f.home.data_dir());
  test::write_file(f.home.data_dir(), "a file where the data folder should be");
  EXPECT_FALSE(add_profile(f.state, "Luis"));
  EXPECT_FALSE(rename_profile(f.state, ana, "Ana María"));
  // Ana is not the current profile here, so the refusal comes from the failed save and not from
  // the rule against removing the current one.
  EXPECT_FALSE(remove_profile(f.state, ana, *f.secrets));
  ASSERT_EQ(f.state.settings.profiles.size(), before.size());
  EXPECT_EQ(f.state.settings.profiles[0].id, ana);
  EXPECT_EQ(f.state.settings.profiles[0].name, "Ana");
}

TEST(ProfileStore, RemoveDeletesSecretsAndBrandFolderButKeepsClips) {
  ProfilesFixture f;
  const std::string ana = add_profile(f.state, "Ana")->list[0].id;
  // New profiles go to the end of the list, so the second one is at index 1.
  const std::string luis = add_profile(f.state, "Luis")->list[1].id;

  ASSERT_TRUE(switch_profile(f.state, ana));
  // Either the switch or this call has made the folder by now, as the directory check shows before
  // any clip is written.
  const fs::path clips = profile_clips_dir_in(f.state, f.home.clips_dir());
  EXPECT_EQ(clips, f.home.clips_dir() / "Clientes" / "Ana");
  EXPECT_TRUE(fs::is_directory(clips));
  test::write_file(clips / "clip_1_30s.mp4", "video");
  const fs::path brand = f.home.data_dir() / "brand" / ana;
  test::write_file(brand / "brand.json", "{}");
  // Two secrets under the client's scoped names and one under a plain name: the removal has to
  // take the first two and leave the third.
  ASSERT_TRUE(f.secrets->set("youtube@" + ana, "{\"channel\":\"A\",\"refresh_token\":\"r\"}"));
  ASSERT_TRUE(f.secrets->set("tiktok@" + ana, "{\"name\":\"A\",\"refresh_token\":\"r\"}"));
  ASSERT_TRUE(f.secrets->set("youtube", "own account"));

  // The profile in use cannot be removed. The empty id is refused as unknown, since it stands for
  // no entry in this list.
  EXPECT_EQ(remove_profile(f.state, ana, *f.secrets).error(), "Cambia a otro perfil antes de quitar este cliente");
  EXPECT_EQ(remove_profile(f.state, "", *f.secrets).error(), "Ese cliente ya no existe");
  // Neither refusal took anything off the list.
  EXPECT_EQ(profiles_view(f.state).list.size(), 2u);

  ASSERT_TRUE(switch_profile(f.state, ""));
  auto view = remove_profile(f.state, ana, *f.secrets);
  ASSERT_TRUE(view) << view.error();
  ASSERT_EQ(view->list.size(), 1u);
  EXPECT_EQ(view->list[0].id, luis);
  // The id must be gone from the whole file, not only from the list of profiles.
  EXPECT_EQ(f.settings_file().find(ana), std::string::npos);
  EXPECT_EQ(f.secrets->get("youtube@" + ana), std::nullopt);
  EXPECT_EQ(f.secrets->get("tiktok@" + ana), std::nullopt);
  EXPECT_EQ(f.secrets->get("youtube"), "own account");
  EXPECT_FALSE(fs::exists(brand));
  // Clips are the user's work and outlive the client; the brand folder and the secrets do not.
  EXPECT_TRUE(fs::exists(clips / "clip_1_30s.mp4"));
  EXPECT_EQ(remove_profile(f.state, ana, *f.secrets).error(), "Ese cliente ya no existe");
}

TEST(ProfileStore, AnIdEditedByHandNeverNamesAFolder) {
  ProfilesFixture f;
  // settings.json edited by hand: ids that are not 12 lower-case hex digits.
  f.state.settings.profiles = {{"../../../Movies", "Raro"}, {"0A1B2C3D4E5F", "Mayúsculas"}};
  // Joined to the brand folder, the first id would climb three levels: to the data folder, to its
  // parent, and to Library, which gives Library/Movies. This file is what a careless delete would
  // take.
  test::write_file(f.home.path() / "Library" / "Movies" / "keep.txt", "keep");
  test::write_file(f.home.data_dir() / "brand" / "0A1B2C3D4E5F" / "logo.png", "png");
  // Loops over a copy, because remove_profile takes entries out of the list in the state.
  for (const auto& profile : std::vector<Profile>(f.state.settings.profiles)) {
    auto view = remove_profile(f.state, profile.id, *f.secrets);
    ASSERT_TRUE(view) << view.error();
  }
  // Both entries leave the list although their ids are malformed; what is skipped is deleting a
  // folder in their name.
  EXPECT_TRUE(fs::exists(f.home.path() / "Library" / "Movies" / "keep.txt"));
  EXPECT_TRUE(fs::exists(f.home.data_dir() / "brand" / "0A1B2C3D4E5F" / "logo.png"));
  EXPECT_TRUE(profiles_view(f.state).list.empty());
}

// Without a home folder the data folder's path would be relative to the
// working folder: nothing there is deleted in the data folder's name.
TEST(ProfileStore, WithoutAHomeFolderNoBrandFolderIsDeleted) {
  ProfilesFixture f;
  test::TempDir work;
  // Changes the working folder for the rest of the test. old is initialised before the
  // constructor's body runs, so it holds the previous folder. in_work is declared after work and
  // is therefore destroyed first, which moves the process out of the temporary folder before that
  // is deleted.
  struct WorkingFolder {
    fs::path old = fs::current_path();
    explicit WorkingFolder(const fs::path& to) { fs::current_path(to); }
    ~WorkingFolder() { fs::current_path(old); }
  } in_work(work.path());
  const std::string id = "0a1b2c3d4e5f";
  // Where the data folder's path would lead if its home part were empty and the rest were resolved
  // against the working folder.
  const fs::path stray = work.path() / "Library" / "Application Support" / "com.kestravo.desktop" / "brand" / id;
  test::write_file(stray / "logo.png", "png");
  f.state.settings.profiles = {{id, "Ana"}};
  // Taken away only after the fixture is built, which needs a HOME of its own.
  test::ScopedEnv no_home("HOME", std::nullopt);
  auto view = remove_profile(f.state, id, *f.secrets);
  ASSERT_TRUE(view) << view.error();
  EXPECT_TRUE(view->list.empty());
  EXPECT_TRUE(fs::exists(stray / "logo.png"));
  // No folder at all is the answer without a home, not a relative path.
  EXPECT_EQ(profile_brand_folder(), std::nullopt);
}

TEST(ProfileStore, ClipsFolderFollowsTheCurrentProfile) {
  ProfilesFixture f;
  const fs::path root = f.home.clips_dir();
  EXPECT_EQ(profile_clips_dir_in(f.state, root), root);
  const std::string id = add_profile(f.state, "Café & Co")->list[0].id;
  ASSERT_TRUE(switch_profile(f.state, id));
  // The folder comes from the name as profile_folder_name cleans it: "&" is dropped and both
  // spaces stay.
  EXPECT_EQ(profile_clips_dir_in(f.state, root), root / "Clientes" / "Café  Co");
  // A rename changes where new clips go at once, without another switch.
  ASSERT_TRUE(rename_profile(f.state, id, "Otro nombre"));
  EXPECT_EQ(profile_clips_dir_in(f.state, root), root / "Clientes" / "Otro nombre");
  EXPECT_TRUE(fs::is_directory(root / "Clientes" / "Café  Co"));  // nothing renamed or moved
  set_current_profile("ffffffffffff");                            // names no profile
  EXPECT_EQ(profile_clips_dir_in(f.state, root), root);
}

TEST(ProfileBrandFolder, OnlyWellFormedIdsNameAFolder) {
  test::TempHome home;
  // No folder is an answer of its own here: a malformed id must not fall back to the shared brand
  // folder, or one client would read and overwrite what belongs to no client.
  const struct {
    const char* current;
    std::optional<fs::path> folder;
  } cases[] = {
      {"", home.data_dir() / "brand"},
      {"0a1b2c3d4e5f", home.data_dir() / "brand" / "0a1b2c3d4e5f"},
      {"../../../Movies", std::nullopt},
      {"0A1B2C3D4E5F", std::nullopt},
  };
  for (const auto& c : cases) {
    set_current_profile(c.current);
    EXPECT_EQ(profile_brand_folder(), c.folder) << c.current;
  }
  set_current_profile("");
}

}  // namespace
}  // namespace kv
