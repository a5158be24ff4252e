// The secrets store on a temporary data folder with a fake keyring: sealing,
// the tombstone rule, the one-time keyring copy, and how secrets.json is
// written (owner-only, atomically, an unreadable file kept aside).
#include "desktop/secrets/secret_store.h"

#include <algorithm>
#include <map>

#include <sodium.h>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/file_size_limit.h"
#include "support/temp_home.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

// Turns two hex digits at a time into one byte and skips spaces before a pair. A single digit left
// at the end is ignored.
std::string unhex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    while (hex[i] == ' ') ++i;
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// With key, nonce and associated data fixed, sealing is deterministic, so the output can be
// compared byte for byte. It is the ciphertext with the 16-byte tag behind it.
TEST(Sealing, MatchesTheChaCha20Poly1305ReferenceVector) {
  SecretKey key;
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>(0x80 + i);
  const SecretNonce nonce = {0x07, 0x00, 0x00, 0x00, 0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47};
  const std::string plain =
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen "
      "would be it.";
  const std::string aad = unhex("50515253c0c1c2c3c4c5c6c7");
  const std::string expected = unhex(
      "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da92728b"
      "1a71de0a9e060b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc"
      "3ff4def08e4b7a9de576d26586cec64b6116"
      "1ae10b594f09e26a7e902ecbd0600691");
  EXPECT_EQ(chacha20poly1305_seal(key, nonce, plain, aad), expected);
  EXPECT_EQ(chacha20poly1305_open(key, nonce, expected, aad), plain);
  std::string flipped = expected;
  // One changed bit in the ciphertext no longer fits the tag, and opening gives nothing rather
  // than damaged text.
  flipped[5] ^= 1;
  EXPECT_EQ(chacha20poly1305_open(key, nonce, flipped, aad), std::nullopt);
}

TEST(Sealing, StoredFormsAndWhatReadsAsNone) {
  // The key depends on the machine id alone, so a secrets.json copied to another machine cannot be
  // opened there.
  const SecretKey key = derive_secrets_key("machine-a");
  const SecretKey other = derive_secrets_key("machine-b");
  const std::string a = encrypt_secret(key, "refresh-token");
  const std::string b = encrypt_secret(key, "refresh-token");
  EXPECT_NE(a, b);  // a fresh nonce every time
  EXPECT_EQ(decrypt_secret(key, a), "refresh-token");
  EXPECT_EQ(decrypt_secret(key, b), "refresh-token");

  // Even an empty secret has its 12-byte nonce and 16-byte tag: 28 bytes, which Base64 writes as
  // 10 groups of 4 characters.
  const std::string empty = encrypt_secret(key, "");
  EXPECT_EQ(empty.size(), 40u);  // Base64 of 28 bytes
  EXPECT_EQ(decrypt_secret(key, empty), "");

  // Standard Base64 with padding, for building stored values by hand. The length macro counts the
  // closing zero byte, which pop_back takes off again.
  const auto base64 = [](std::string_view raw) {
    std::string text(sodium_base64_ENCODED_LEN(raw.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(raw.data()), raw.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    text.pop_back();
    return text;
  };
  const SecretNonce nonce{};
  // The 12 zero bytes in front are the nonce, as in a stored value. The sealing itself is correct,
  // so only the check for UTF-8 can turn this one down.
  const std::string not_utf8 = std::string(12, '\0') + chacha20poly1305_seal(key, nonce, "\xff\xfe");

  // 27 bytes is one less than nonce and tag need. The sealed 13-character token makes 41 bytes, so
  // its Base64 ends in a single "=", and cutting the last character removes just the padding.
  const std::pair<const char*, std::string> none_cases[] = {
      {"another machine's key", a},
      {"27 bytes", base64(std::string(27, 'x'))},
      {"padding missing", a.substr(0, a.size() - 1)},
      {"not Base64", "%%%%"},
      {"white space inside", a.substr(0, 8) + " " + a.substr(8)},
      {"plaintext not UTF-8", base64(not_utf8)},
  };
  for (const auto& [what, stored] : none_cases) {
    SCOPED_TRACE(what);
    // Only the first row is opened with the other key; the rest fail with the right one.
    EXPECT_EQ(decrypt_secret(std::string_view(what) == "another machine's key" ? other : key, stored), std::nullopt);
  }
}

// Answers from a table and counts the questions for each account, which is how the tests tell a
// remembered answer from a new lookup.
class FakeKeyring : public Keyring {
 public:
  std::map<std::string, KeyringAnswer> answers;  // absent = NotFound
  std::map<std::string, int> asked;
  KeyringAnswer lookup(std::string_view account) override {
    ++asked[std::string(account)];
    auto it = answers.find(std::string(account));
    if (it == answers.end()) return {KeyringAnswer::Kind::NotFound, ""};
    return it->second;
  }
};

// One data folder, keyring and machine id on which a test can open several stores in turn; each
// new store stands for a new start of the program.
struct StoreFixture {
  TempDir dir;
  fs::path data = dir.path() / "data";
  std::shared_ptr<FakeKeyring> keyring = std::make_shared<FakeKeyring>();
  std::optional<std::string> machine = "0123456789abcdef0123456789abcdef";

  std::unique_ptr<SecretStore> open() {
    // The sources read the fixture's fields when they are called, so a test can change machine
    // under an open store. They hold a pointer to the fixture, so no store may outlive it.
    return std::make_unique<SecretStore>(SecretStore::Sources{
        .data_dir = [this] { return data; },
        .machine_id = [this] { return machine; },
        .keyring = keyring,
    });
  }
  fs::path file() const { return data / "secrets.json"; }
  nlohmann::json on_disk() const { return nlohmann::json::parse(read_file(file())); }
};

// Sorted, because a directory is listed in no particular order.
std::vector<std::string> entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::ranges::sort(names);
  return names;
}

// lstat describes a link itself and not its target; the mask drops the file type and keeps the
// permission bits.
mode_t mode_of(const fs::path& file) {
  struct stat st {};
  EXPECT_EQ(lstat(file.c_str(), &st), 0) << file;
  return st.st_mode & 07777;
}

TEST(SecretStore, SetGetDeleteAndTheTombstoneRule) {
  StoreFixture f;
  auto store = f.open();
  ASSERT_TRUE(store->set("youtube", "{\"channel\":\"c\",\"refresh_token\":\"r\"}"));
  ASSERT_TRUE(store->set("empty", ""));
  EXPECT_EQ(store->get("youtube"), "{\"channel\":\"c\",\"refresh_token\":\"r\"}");
  EXPECT_EQ(store->get("empty"), "");  // a sealed empty value is a value

  ASSERT_TRUE(store->remove("youtube"));
  // Removing a name that was never stored succeeds and still leaves a tombstone, so the later get
  // has no reason to ask the keyring.
  ASSERT_TRUE(store->remove("never-stored"));
  EXPECT_EQ(store->get("youtube"), std::nullopt);
  EXPECT_EQ(store->get("never-stored"), std::nullopt);
  EXPECT_TRUE(f.keyring->asked.empty()) << "a tombstone keeps the keyring from being asked";

  // Compact, names in byte order, tombstones as empty texts.
  const std::string text = read_file(f.file());
  EXPECT_EQ(text.find_first_of(" \n"), std::string::npos);
  const auto doc = f.on_disk();
  std::vector<std::string> names;
  for (const auto& [name, value] : doc.items()) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"empty", "never-stored", "youtube"}));
  // The empty text marks a removed name. It cannot be mistaken for a stored empty secret, which is
  // 40 characters long once sealed.
  EXPECT_EQ(doc["youtube"], "");
  EXPECT_EQ(doc["never-stored"], "");

  // A new process reads the same.
  auto again = f.open();
  EXPECT_EQ(again->get("empty"), "");
  EXPECT_EQ(again->get("youtube"), std::nullopt);
  EXPECT_TRUE(f.keyring->asked.empty());
}

// The three possible answers are treated differently: a value is sealed into the file, a missing
// entry becomes a tombstone, and a failure leaves no trace.
TEST(SecretStore, KeyringIsAskedOnceAndItsValueCopiedIn) {
  StoreFixture f;
  f.keyring->answers["tiktok"] = {KeyringAnswer::Kind::Found, "old-secret"};
  f.keyring->answers["busy"] = {KeyringAnswer::Kind::Failed, ""};
  auto store = f.open();

  EXPECT_EQ(store->get("tiktok"), "old-secret");
  EXPECT_EQ(store->get("tiktok"), "old-secret");
  EXPECT_EQ(f.keyring->asked["tiktok"], 1);
  // The copy on disk is sealed: the plain text is not found in the file, and the machine's key
  // opens it.
  const std::string sealed = f.on_disk()["tiktok"];
  EXPECT_EQ(read_file(f.file()).find("old-secret"), std::string::npos);
  EXPECT_EQ(decrypt_secret(derive_secrets_key(*f.machine), sealed), "old-secret");

  // Not in the keyring: remembered as a tombstone.
  EXPECT_EQ(store->get("chatgpt_bridge"), std::nullopt);
  EXPECT_EQ(store->get("chatgpt_bridge"), std::nullopt);
  EXPECT_EQ(f.keyring->asked["chatgpt_bridge"], 1);
  EXPECT_EQ(f.on_disk()["chatgpt_bridge"], "");

  // A keyring failure is not remembered: asked again next time.
  EXPECT_EQ(store->get("busy"), std::nullopt);
  EXPECT_EQ(store->get("busy"), std::nullopt);
  EXPECT_EQ(f.keyring->asked["busy"], 2);
  // A tombstone here would hide a secret that the keyring may well give once it answers again.
  EXPECT_FALSE(f.on_disk().contains("busy"));

  // The next process uses the file.
  auto again = f.open();
  EXPECT_EQ(again->get("tiktok"), "old-secret");
  EXPECT_EQ(f.keyring->asked["tiktok"], 1);
}

TEST(SecretStore, WithoutAMachineIdNothingIsReadOrWritten) {
  StoreFixture f;
  ASSERT_TRUE(f.open()->set("youtube", "v"));
  const std::string before = read_file(f.file());
  // The file stays as it was; only the id its key comes from is gone.
  f.machine.reset();
  auto store = f.open();
  EXPECT_EQ(store->get("youtube"), std::nullopt);
  EXPECT_EQ(store->get("unknown"), std::nullopt);
  // The keyring is left alone even for a name the file does not contain.
  EXPECT_TRUE(f.keyring->asked.empty());
  EXPECT_EQ(store->set("youtube", "w").error(), "no pude leer el identificador de este Mac");
  EXPECT_EQ(store->remove("youtube").error(), "no pude leer el identificador de este Mac");
  EXPECT_EQ(store->device_id().error(), "no pude leer el identificador de este Mac");
  EXPECT_EQ(read_file(f.file()), before);

  // Once the id can be read again (asked anew each time until it could).
  f.machine = "0123456789abcdef0123456789abcdef";
  // The same store recovers without being opened again, so the earlier failure was not kept.
  EXPECT_EQ(store->get("youtube"), "v");
}

TEST(SecretStore, DeviceIdIsMadeOnceAndKept) {
  StoreFixture f;
  auto store = f.open();
  auto id = store->device_id();
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(id->size(), 32u);
  // The characters are those of URL-safe Base64, without padding.
  EXPECT_EQ(id->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  EXPECT_EQ(store->device_id(), *id);
  EXPECT_EQ(f.open()->device_id(), *id);
  // The id is kept in the store under the name "device", so removing that entry makes the next
  // call create a different one.
  ASSERT_TRUE(store->remove("device"));
  auto fresh = store->device_id();
  ASSERT_TRUE(fresh);
  EXPECT_NE(*fresh, *id);
}

TEST(SecretStore, FileIsOwnerOnlyEvenOverWiderOldFiles) {
  StoreFixture f;
  write_file(f.file(), "{}");
  // Readable by everyone, as a file made by other means might be; a save must not inherit these
  // permissions.
  chmod(f.file().c_str(), 0644);
  auto store = f.open();
  ASSERT_TRUE(store->set("a", "1"));
  EXPECT_EQ(mode_of(f.file()), 0600u);
  EXPECT_EQ(entries(f.data), std::vector<std::string>{"secrets.json"});  // no temporary file left

  // A link in place of the file is replaced, never written through.
  const fs::path victim = f.dir.path() / "victim";
  write_file(victim, "untouched");
  fs::remove(f.file());
  fs::create_symlink(victim, f.file());
  auto again = f.open();
  ASSERT_TRUE(again->set("b", "2"));
  // Had the save written through the link, the secrets would have landed in this file.
  EXPECT_EQ(read_file(victim), "untouched");
  EXPECT_FALSE(fs::is_symlink(f.file()));
  EXPECT_EQ(mode_of(f.file()), 0600u);
  EXPECT_EQ(f.open()->get("b"), "2");
}

TEST(SecretStore, ATemporaryFileAnOlderVersionLeftGoesWithTheNextSave) {
  // Older versions replaced the file through the fixed name secrets.json.tmp.
  StoreFixture f;
  fs::create_directories(f.data);
  const fs::path older = f.data / "secrets.json.tmp";
  write_file(older, "{\"a\":\"left by a crash\"}");
  chmod(older.c_str(), 0644);
  ASSERT_TRUE(f.open()->set("a", "1"));
  // symlink_status does not follow links, so a link left under this name would count as present
  // even if its target were gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(older)));

  // A link under that name goes too; what it points at stays.
  const fs::path victim = f.dir.path() / "victim";
  write_file(victim, "untouched");
  fs::create_symlink(victim, older);
  ASSERT_TRUE(f.open()->set("b", "2"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(older)));
  EXPECT_EQ(read_file(victim), "untouched");
}

TEST(SecretStore, UnreadableFileIsKeptAsideBeforeANewOneIsWritten) {
  // Valid JSON is not enough: the file has to be one object whose values are all texts, with
  // nothing behind it.
  const std::pair<const char*, const char*> cases[] = {
      {"not JSON", "{\"youtube\": \"abc\""},
      {"a number among texts", "{\"a\":\"x\",\"b\":1}"},
      {"an array", "[\"a\"]"},
      {"something after the object", "{\"a\":\"x\"} {}"},
  };
  for (const auto& [what, content] : cases) {
    SCOPED_TRACE(what);
    StoreFixture f;
    write_file(f.file(), content);
    auto store = f.open();
    EXPECT_EQ(store->get("a"), std::nullopt);  // the store starts empty
    ASSERT_TRUE(store->set("youtube", "new"));
    // Matched by the start of the name, which leaves room for an ending after it.
    std::vector<fs::path> aside;
    for (const auto& entry : fs::directory_iterator(f.data))
      if (entry.path().filename().string().starts_with("secrets.json.unreadable")) aside.push_back(entry.path());
    ASSERT_EQ(aside.size(), 1u);
    // The old content survives unchanged, so secrets in a damaged file can still be recovered by
    // hand.
    EXPECT_EQ(read_file(aside[0]), content);
    EXPECT_EQ(f.open()->get("youtube"), "new");
  }
}

TEST(SecretStore, AFifoInPlaceOfTheFileIsUnreadableNotAWait) {
  StoreFixture f;
  auto store = f.open();
  // Starts with a value so that the check below also proves the call ran to its end and returned
  // nothing. Opening a FIFO for reading normally waits until somebody opens it for writing.
  std::optional<std::string> value = "not asked";
  EXPECT_TRUE(test::returns_despite_fifo(f.file(), [&] { value = store->get("youtube"); }))
      << "reading secrets.json waited for a writer";
  EXPECT_EQ(value, std::nullopt);
  // Like any unreadable file it is kept aside, and the next save writes a real file.
  ASSERT_TRUE(store->set("youtube", "new"));
  EXPECT_TRUE(fs::is_regular_file(f.file()));
  EXPECT_EQ(f.open()->get("youtube"), "new");
}

TEST(SecretStore, FailedSaveKeepsTheValueInMemoryAndTheOldFileWhole) {
  StoreFixture f;
  ASSERT_TRUE(f.open()->set("a", "1"));
  const std::string before = read_file(f.file());
  auto store = f.open();
  // A value too large for the file-size limit: the write itself fails.
  const std::string large(8192, 'x');
  std::expected<void, std::string> saved;
  {
    // The limit ends with this block, so the later save can succeed.
    test::FileSizeLimit limit(4096);
    saved = store->set("a", large);
  }
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "File too large");
  // The new value is served from memory although the file still holds the old one.
  EXPECT_EQ(store->get("a"), large);
  EXPECT_EQ(read_file(f.file()), before);
  EXPECT_EQ(entries(f.data), std::vector<std::string>{"secrets.json"});  // nothing half-written left
  ASSERT_TRUE(store->set("b", "3"));                                     // the next save writes both
  auto again = f.open();
  EXPECT_EQ(again->get("a"), large);
  EXPECT_EQ(again->get("b"), "3");
}

// An empty path means there is no data folder, and saving reports that instead of writing into the
// working folder.
TEST(SecretStore, NoDataFolder) {
  SecretStore store(SecretStore::Sources{
      .data_dir = [] { return fs::path(); },
      .machine_id = [] { return std::optional<std::string>("id"); },
      .keyring = nullptr,
  });
  EXPECT_EQ(store.set("a", "1").error(), "sin carpeta de datos");
}

}  // namespace
}  // namespace kv
