// Self-update against a loopback update endpoint, with key pairs and
// signatures made at test time by minisign and packages written with
// libarchive: what is offered, what is installed, and what is refused with
// the installed application left as it was.
#include "desktop/updates/updater.h"

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/base/process.h"
#include "fakes/loopback_http.h"
#include "support/fake_app_handle.h"
#include "support/temp_home.h"
#include "support/unprivileged.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// Exercises the updater from manifest to restart: the tests build tar.gz packages from Entry
// lists, sign them with throwaway minisign keys and serve them from a loopback server. The Updater
// fixture holds the manifest and package that the server hands out, so a test first sets these
// through offer or offer_package, then calls check_for_update or install_update. Results are
// judged by the returned text, the files on disk and the events and restarts recorded by the fake
// application handle. Refusals must also leave the old installation intact, which expect_untouched
// checks for most of them. A final table covers version ordering on its own.
struct Entry {
  std::string name;
  std::string content;   // regular files
  std::string link;      // symlink target
  std::string hardlink;  // hard link target
  bool directory = false;
};

Entry file(std::string name, std::string content) {
  Entry e;
  e.name = std::move(name);
  e.content = std::move(content);
  return e;
}
Entry folder(std::string name) {
  Entry e;
  e.name = std::move(name);
  e.directory = true;
  return e;
}
Entry symlink(std::string name, std::string target) {
  Entry e;
  e.name = std::move(name);
  e.link = std::move(target);
  return e;
}
Entry hardlink(std::string name, std::string target) {
  Entry e;
  e.name = std::move(name);
  e.hardlink = std::move(target);
  return e;
}

// Entries are written in the given order, which matters for packages where a link must be
// extracted before a file that goes through it. Which kind an entry has follows from its fields:
// the directory flag is looked at first, then link, then hardlink; anything else is a regular
// file.
std::string package_bytes(const std::vector<Entry>& entries) {
  test::TempDir dir;
  const fs::path file = dir.path() / "p.tar.gz";
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  archive_write_open_filename(a, file.c_str());
  for (const Entry& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    if (e.directory) {
      archive_entry_set_filetype(entry, AE_IFDIR);
      archive_entry_set_perm(entry, 0755);
    } else if (!e.link.empty()) {
      archive_entry_set_filetype(entry, AE_IFLNK);
      archive_entry_set_symlink(entry, e.link.c_str());
      archive_entry_set_perm(entry, 0777);
    } else if (!e.hardlink.empty()) {
      archive_entry_set_filetype(entry, AE_IFREG);
      // A hard link entry names its target and carries no data, so no size is set.
      archive_entry_set_hardlink(entry, e.hardlink.c_str());
      archive_entry_set_perm(entry, 0644);
    } else {
      archive_entry_set_filetype(entry, AE_IFREG);
      // Regular files are marked executable, which lets the install test check that the owner's
      // execute bit survives extraction.
      archive_entry_set_perm(entry, 0755);
      // The size goes into the tar header, so it must be known before the header is written; the
      // data that follows is held to it.
      archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
    }
    archive_write_header(a, entry);
    if (!e.content.empty()) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  // Closing writes the end of the archive and flushes the gzip stream, so it has to come before
  // the file is read back.
  archive_write_close(a);
  archive_write_free(a);
  return read_file(file);
}

std::string base64(std::string_view raw) {
  // The length macro counts the terminating NUL that sodium writes, and pop_back removes it again:
  // 3 bytes need 4 characters plus NUL, so 5 are reserved and 4 remain.
  std::string text(sodium_base64_ENCODED_LEN(raw.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(raw.data()), raw.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  text.pop_back();
  return text;
}

// A void function of its own because gtest's ASSERT macros return from the enclosing function,
// which neither a constructor nor a function returning a string allows. A failure is reported
// here, but the caller carries on.
void run_ok(const std::vector<std::string>& argv) {
  auto done = run(argv);
  ASSERT_TRUE(done) << done.error();
  ASSERT_TRUE(done->status.success()) << argv[1] << ": " << done->err;
}

// A minisign key pair in a folder of its own.
struct KeyPair {
  test::TempDir dir;
  std::string public_key;  // Base64 of the key file, as the build carries it
  KeyPair() {
    // -W creates the secret key without a password, so neither this command nor later signing
    // stops at a prompt.
    run_ok({"minisign", "-G", "-W", "-p", (dir.path() / "pub").string(), "-s", (dir.path() / "sec").string()});
    public_key = base64(read_file(dir.path() / "pub"));
  }
  // The signature file's text for these bytes.
  std::string sign(std::string_view bytes, std::string_view comment = "kestravo update") {
    const fs::path file = dir.path() / "package";
    write_file(file, bytes);
    // Without this, a failed signing run could return the signature of an earlier package.
    fs::remove(dir.path() / "package.minisig");
    run_ok({"minisign", "-S", "-s", (dir.path() / "sec").string(), "-m", file.string(), "-t", std::string(comment)});
    return read_file(dir.path() / "package.minisig");
  }
};

// Gives each test an old installation, a running update server and a fresh key pair. Members are
// initialised in declaration order, so root must stay above install_dir, which is built from its
// path.
class Updater : public ::testing::Test {
 protected:
  test::TempHome home;
  test::TempDir root;
  test::LoopbackHttp fake;
  test::FakeAppHandle app;
  KeyPair keys;
  std::optional<test::ScopedEnv> endpoint;

  std::string manifest = "{}";
  std::string package;
  fs::path install_dir = root.path() / "kestravo";

  // Covers a file, a folder and a relative link that stays inside the package, with the "./"
  // prefix that tar commonly writes.
  const std::vector<Entry> good_entries = {
      file("./kestravo", "new build"),
      folder("./lib"),
      file("./lib/data.bin", "new data"),
      symlink("./lib/current", "data.bin"),
  };

  void SetUp() override {
    write_file(install_dir / "kestravo", "old build");
    write_file(install_dir / "lib" / "data.bin", "old data");
    // The handlers read the fixture's members at request time, so a test can change the manifest
    // or package after the server has started.
    fake.server().Get("/downloads/latest.json", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(manifest, "application/json");
    });
    fake.server().Get("/pkg.tar.gz", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(package, "application/octet-stream");
    });
    fake.server().Get("/unsized.tar.gz", [this](const httplib::Request&, httplib::Response& res) {
      // A chunked answer carries no Content-Length, so the updater cannot know the total. The
      // offset counts the bytes already sent: a package of 5000 bytes goes out as 4096, then 904,
      // and the next call ends the stream.
      res.set_chunked_content_provider("application/octet-stream", [this](size_t offset, httplib::DataSink& sink) {
        if (offset < package.size())
          sink.write(package.data() + offset, std::min<size_t>(4096, package.size() - offset));
        else
          sink.done();
        return true;
      });
    });
    fake.start();
    // Set only once the server is running. Being an optional member, it stays in force until the
    // fixture is destroyed.
    endpoint.emplace("KESTRAVO_UPDATE_URL", fake.url());
  }

  UpdateConfig config() const {
    // The argument with a space shows whether a restart passes it on as one argument.
    return UpdateConfig{keys.public_key, install_dir, "kestravo", {"--automation", "two words"}};
  }

  // The url is a path on the fake server, while the signature is used exactly as given. The entry
  // for the other platform points to an unusable address, so choosing the wrong one would make the
  // update fail.
  void offer(std::string version, std::string url, std::string signature, bool with_notes = true) {
    nlohmann::json m = {{"version", version},
                        {"pub_date", "2025-05-01T10:00:00Z"},
                        {"platforms",
                         {{"darwin-aarch64", {{"url", "https://elsewhere.invalid/x"}, {"signature", "x"}}},
                          {"linux-x86_64", {{"url", fake.url() + url}, {"signature", signature}}}}}};
    if (with_notes) m["notes"] = "Mejoras";
    manifest = m.dump();
  }

  // A signed package offered as version 0.3.7.
  void offer_package(const std::vector<Entry>& entries, std::string url = "/pkg.tar.gz") {
    package = package_bytes(entries);
    // The signature must cover the very bytes that are served, so the package is built and stored
    // first. It travels as Base64 of the whole signature file.
    offer("0.3.7", url, base64(keys.sign(package)));
  }

  // Checks both old files, that no restart was requested, and that the install folder is the only
  // entry in its parent. The last point catches staging or backup folders left beside it.
  void expect_untouched() {
    EXPECT_EQ(read_file(install_dir / "kestravo"), "old build");
    EXPECT_EQ(read_file(install_dir / "lib" / "data.bin"), "old data");
    EXPECT_TRUE(app.restarts().empty());
    for (const auto& entry : fs::directory_iterator(root.path()))
      EXPECT_EQ(entry.path(), install_dir) << "left behind: " << entry.path();
  }
};

TEST_F(Updater, CheckOffersOnlyANewerVersion) {
  // The running version is 0.3.6, as the answers show. An equal or older version gives null, and
  // so does 0.3.6-rc.1, because a pre-release ranks below its release.
  const struct {
    const char* offered;
    bool notes;
    const char* answer;
  } cases[] = {
      {"0.3.7", true, R"({"version":"0.3.7","current":"0.3.6","notes":"Mejoras"})"},
      {"0.3.7", false, R"({"version":"0.3.7","current":"0.3.6","notes":null})"},
      {"0.4.0-beta.1", true, R"({"version":"0.4.0-beta.1","current":"0.3.6","notes":"Mejoras"})"},
      {"0.3.6", true, "null"},
      {"0.3.5", true, "null"},
      {"0.3.6-rc.1", true, "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offered);
    // "sig" is no valid signature, yet the check succeeds: checking only needs the field to be
    // present.
    offer(c.offered, "/pkg.tar.gz", "sig", c.notes);
    auto info = check_for_update(app, config());
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(write_update_info(*info), c.answer);
    if (std::string_view(c.answer) == "null") {
      // Installing repeats the version check, so without a newer version it stops with this text.
      EXPECT_EQ(install_update(app, config()).error(), "Ya tienes la última versión");
    }
  }
  expect_untouched();
}

TEST_F(Updater, CheckFailures) {
  const std::string no_url = R"({"version":"0.3.7","platforms":{"linux-x86_64":{"signature":"s"}}})";
  const std::string no_sig = R"({"version":"0.3.7","url":"https://x.invalid/p"})";
  const std::string other_platform =
      R"({"version":"0.3.7","platforms":{"darwin-aarch64":{"url":"u","signature":"s"}}})";
  // The first four cases are configuration errors and are answered without the "No pude buscar
  // actualizaciones" prefix. The others get past the configuration and fail on fetching or reading
  // the manifest, which is where the prefix appears.
  const struct {
    std::string manifest;
    std::optional<std::string> endpoint;
    std::string key;
    std::string answer;
  } cases[] = {
      {"{}", "", keys.public_key, "Updater does not have any endpoints set."},
      {"{}", fake.url(), "", "The updater public key is not configured."},
      {"{}", fake.url(), "not a key", "invalid minisign public key"},
      {"{}", "http://updates.example", keys.public_key,
       "KESTRAVO_UPDATE_URL: plain http is only allowed to a loopback address"},
      {"not json", fake.url(), keys.public_key,
       "No pude buscar actualizaciones: Could not fetch a valid release JSON from the remote"},
      {R"({"version":"tomorrow","url":"u","signature":"s"})", fake.url(), keys.public_key,
       "No pude buscar actualizaciones: Could not fetch a valid release JSON from the remote"},
      {no_url, fake.url(), keys.public_key,
       "No pude buscar actualizaciones: the `url` field was not set on the updater response"},
      {no_sig, fake.url(), keys.public_key,
       "No pude buscar actualizaciones: the `signature` field was not set on the updater response"},
      {other_platform, fake.url(), keys.public_key,
       "No pude buscar actualizaciones: the platform `linux-x86_64` was not found on the response `platforms` object"},
      {"{}", fake.url() + "/nothing-here", keys.public_key,
       "No pude buscar actualizaciones: Could not fetch a valid release JSON from the remote"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    manifest = c.manifest;
    // Overrides the fixture's endpoint for this case.
    test::ScopedEnv url("KESTRAVO_UPDATE_URL", c.endpoint);
    UpdateConfig cfg = config();
    cfg.public_key = c.key;
    EXPECT_EQ(check_for_update(app, cfg).error(), c.answer);
    // install_update does the same check first, so it must fail with the same text.
    EXPECT_EQ(install_update(app, cfg).error(), c.answer);
  }
  // A manifest without platform entries uses its top-level url and signature.
  manifest = R"({"version":"0.3.7","url":"https://x.invalid/p","signature":"s"})";
  EXPECT_TRUE(check_for_update(app, config()));
  expect_untouched();
}

TEST_F(Updater, InstallsASignedPackageAndRestartsWithTheSameArguments) {
  struct Case {
    const char* url;
    bool sized;
  };
  for (const Case& c : {Case{"/pkg.tar.gz", true}, Case{"/unsized.tar.gz", false}}) {
    SCOPED_TRACE(c.url);
    // The previous round left "new build" here; restoring the old text makes the second round
    // prove its own replacement.
    write_file(install_dir / "kestravo", "old build");
    offer_package(good_entries, c.url);
    // Events pile up over both rounds, so only those after this index belong to the current
    // download.
    const size_t before = app.events_named("update-progress").size();
    auto installed = install_update(app, config());
    ASSERT_TRUE(installed) << installed.error();

    EXPECT_EQ(read_file(install_dir / "kestravo"), "new build");
    // Read through the link, so this proves both that the link was extracted and that it leads to
    // the new data file.
    EXPECT_EQ(read_file(install_dir / "lib" / "current"), "new data");
    EXPECT_EQ(fs::status(install_dir / "kestravo").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    ASSERT_FALSE(app.restarts().empty());
    EXPECT_EQ(app.restarts().back(), (std::vector<std::string>{"--automation", "two words"}));
    for (const auto& entry : fs::directory_iterator(root.path()))
      EXPECT_EQ(entry.path(), install_dir) << "left behind: " << entry.path();

    // One event per chunk, [bytes so far, total or null], ending at the size.
    auto events = app.events_named("update-progress");
    ASSERT_GT(events.size(), before);
    std::uint64_t last = 0;
    for (size_t i = before; i < events.size(); ++i) {
      auto payload = nlohmann::json::parse(events[i].payload);
      ASSERT_EQ(payload.size(), 2u);
      // Strictly greater: an event that reports no new bytes would fail here.
      EXPECT_GT(payload[0].get<std::uint64_t>(), last);
      last = payload[0];
      if (c.sized)
        EXPECT_EQ(payload[1], package.size());
      else
        EXPECT_TRUE(payload[1].is_null());
    }
    EXPECT_EQ(last, package.size());
  }
}

TEST_F(Updater, RefusedDownloadsAndSignaturesLeaveTheInstallAlone) {
  KeyPair other;
  const std::string good = package_bytes(good_entries);
  const std::string good_sig = keys.sign(good);
  std::string flipped = good;
  // A single changed bit in the middle keeps the size the same, so only the signature check can
  // notice it.
  flipped[flipped.size() / 2] ^= 0x01;
  std::string altered_comment = good_sig;
  // The text is 15 characters long and only its case changes, so the signature file keeps its
  // layout. A minisign signature also covers the trusted comment, which is why this must be
  // detected although the package itself is intact.
  altered_comment.replace(altered_comment.find("kestravo update"), 15, "kestravo UPDATE");
  // The altered comment is passed as plain signature text while the other signature files are
  // Base64, and it still gets as far as the comment check; both forms are therefore understood.
  const struct {
    const char* what;
    std::string served;
    std::string url;
    std::string signature;
    std::string answer;
  } cases[] = {
      {"404", good, "/missing.tar.gz", base64(good_sig),
       "No pude instalar la actualización: Download request failed with status: 404 Not Found"},
      {"another key", good, "/pkg.tar.gz", base64(other.sign(good)),
       "No pude instalar la actualización: The signature was created with a different key than the one provided"},
      {"one flipped byte", flipped, "/pkg.tar.gz", base64(good_sig),
       "No pude instalar la actualización: The signature does not match the package"},
      {"altered trusted comment", good, "/pkg.tar.gz", altered_comment,
       "No pude instalar la actualización: The trusted comment of the signature was altered"},
      {"not a signature", good, "/pkg.tar.gz",
       "bm9wZQ==", "No pude instalar la actualización: invalid minisign signature"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    package = c.served;
    offer("0.3.7", c.url, c.signature);
    EXPECT_EQ(install_update(app, config()).error(), c.answer);
    expect_untouched();
  }
}

TEST_F(Updater, PackagesThatReachOutsideTheStagingFolderAreRefused) {
  // All of these packages are correctly signed, so it is their contents that get them refused.
  // Except in the last case, the executable is present, which rules out its absence as the reason.
  // "lib/../../evil" climbs one level above the staging folder although it starts with a harmless
  // name, and "out/evil" contains no ".." at all but follows a link that leads out.
  const struct {
    const char* what;
    std::vector<Entry> entries;
  } cases[] = {
      {"a parent-folder name", {file("kestravo", "new"), file("../evil", "x")}},
      {"a deeper parent-folder name", {file("kestravo", "new"), file("lib/../../evil", "x")}},
      {"an absolute name", {file("kestravo", "new"), file((std::string(root.path()) + "/evil"), "x")}},
      {"a link out, then a file through it", {file("kestravo", "new"), symlink("out", ".."), file("out/evil", "x")}},
      {"an absolute link", {file("kestravo", "new"), symlink("etc", "/etc")}},
      {"a hard link to a file outside", {file("kestravo", "new"), hardlink("evil", "../kestravo/kestravo")}},
      {"no executable", {file("README", "new")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    offer_package(c.entries);
    auto installed = install_update(app, config());
    ASSERT_FALSE(installed);
    // Only the prefix is compared, because the reason after it differs from case to case.
    EXPECT_TRUE(installed.error().starts_with("No pude instalar la actualización: ")) << installed.error();
    // The escaping names aim at this path, one level above the staging folder when that lies
    // beside the installation.
    EXPECT_FALSE(fs::exists(root.path() / "evil"));
    expect_untouched();
  }
}

TEST_F(Updater, AnInstallFolderThatCannotBeWrittenIsNotTouched) {
  offer_package(good_entries);
  // Root may write any folder: the attempt runs as an ordinary user.
  const std::string outcome = test::as_unprivileged_user(
      [&] {
        // Replacing a folder means changing entries in its parent, so write permission is taken
        // from the parent and not from the install folder. Read and execute stay, so the old
        // installation can still be found.
        fs::permissions(root.path(), fs::perms::owner_read | fs::perms::owner_exec);
        auto installed = install_update(app, config());
        // Write permission comes back before the result is examined, so that the temporary folder
        // can be cleaned up.
        fs::permissions(root.path(), fs::perms::owner_all);
        return fmt::format("{} | progress events: {}", installed ? "installed" : installed.error(),
                           app.events_named("update-progress").size());
      },
      {root.path()});
  // The message names the resolved path, hence canonical. Zero progress events show that the
  // refusal came before the package was downloaded.
  EXPECT_EQ(outcome, "No pude instalar la actualización: the install folder " + fs::canonical(install_dir).string() +
                         " cannot be replaced: Permission denied | progress events: 0");
  expect_untouched();
}

// The update replaces the executable's whole folder: a folder that other
// programs share is refused before anything is fetched.
TEST_F(Updater, AFolderSharedWithOtherProgramsIsNeverReplaced) {
  offer_package(good_entries);
  // One folder ends in usr/bin and the other is the home folder itself; the offered package is
  // valid, so the location is the one thing wrong.
  for (const fs::path& shared : {root.path() / "usr" / "bin", home.path()}) {
    SCOPED_TRACE(shared);
    write_file(shared / "kestravo", "old build");
    write_file(shared / "other-program", "keep");
    UpdateConfig cfg = config();
    cfg.install_dir = shared;
    auto installed = install_update(app, cfg);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), "No pude instalar la actualización: the install folder " +
                                     fs::canonical(shared).string() +
                                     " is shared with other programs and cannot be replaced");
    EXPECT_EQ(read_file(shared / "kestravo"), "old build");
    EXPECT_EQ(read_file(shared / "other-program"), "keep");
  }
  // expect_untouched does not fit here, because root now also holds the usr folder. No progress
  // event means that no package data was fetched.
  EXPECT_TRUE(app.events_named("update-progress").empty());
  EXPECT_TRUE(app.restarts().empty());
}

TEST(UpdateVersions, SemanticOrder) {
  // The order is 1, 0 or -1 for a against b, and nullopt when a version does not parse. Numbers
  // compare as numbers, so 0.3.10 is above 0.3.9; a leading "v" is accepted and build data after
  // "+" is ignored. Among pre-release parts, a number ranks below a word, and a longer list wins
  // when the shorter one is its beginning. Two-part versions, leading zeros and an empty
  // pre-release are rejected.
  const struct {
    const char* a;
    const char* b;
    std::optional<int> order;
  } cases[] = {
      {"0.3.7", "0.3.6", 1},
      {"0.3.6", "0.3.6", 0},
      {"0.3.10", "0.3.9", 1},
      {"1.0.0", "0.99.99", 1},
      {"v0.3.7", "0.3.6", 1},
      {"0.3.6+build.5", "0.3.6", 0},
      {"1.0.0-alpha", "1.0.0", -1},
      {"1.0.0-alpha.1", "1.0.0-alpha", 1},
      {"1.0.0-alpha.beta", "1.0.0-alpha.1", 1},
      {"1.0.0-beta.11", "1.0.0-beta.2", 1},
      {"1.0.0-rc.1", "1.0.0-beta.11", 1},
      {"1.0", "1.0.0", std::nullopt},
      {"01.0.0", "1.0.0", std::nullopt},
      {"1.0.0-", "1.0.0", std::nullopt},
      {"", "1.0.0", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(compare_versions(c.a, c.b), c.order) << c.a << " vs " << c.b;
}

}  // namespace
}  // namespace kv
