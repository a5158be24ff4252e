/*
 * Keeps secrets in a map of sealed texts that mirrors secrets.json. The first access loads the
 * file; reads open the sealed text with the machine's key, and each change seals the value,
 * updates the map and writes the whole file again. A name missing from the map goes to the
 * keyring, and a definite answer, found or not, is recorded so that the question is not repeated.
 * One mutex guards the map and the file, a second one the cached key.
 */
#include "desktop/secrets/secret_store.h"

#include <cerrno>
#include <chrono>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "desktop/core/json_writer.h"
#include "desktop/core/paths.h"
#include "engine/base/atomic_write.h"
#include "engine/base/files.h"
#include "engine/base/os_error.h"

namespace fs = std::filesystem;

namespace kv {

namespace {

constexpr std::string_view kFileName = "secrets.json";
constexpr std::string_view kOlderTempName = "secrets.json.tmp";

// All or nothing: a single value that is not a string rejects the whole document. Malformed JSON
// yields a discarded value instead of an exception, and that fails the object test too.
std::optional<std::map<std::string, std::string>> parse_store(const std::string& text) {
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return std::nullopt;
  std::map<std::string, std::string> values;
  for (const auto& [name, value] : doc.items()) {
    if (!value.is_string()) return std::nullopt;
    values.emplace(name, value.get<std::string>());
  }
  return values;
}

// Keeps an unreadable secrets.json under a name of its own, never replacing
// another file. A file that is already gone is fine.
std::expected<void, std::string> move_aside(const fs::path& file) {
  // With stamp 1000 the names tried are secrets.json.unreadable-1000, then
  // secrets.json.unreadable-1000-1, up to -99.
  const auto stamp =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  for (int n = 0; n < 100; ++n) {
    const fs::path aside = file.parent_path() / (n == 0 ? fmt::format("{}.unreadable-{}", kFileName, stamp)
                                                        : fmt::format("{}.unreadable-{}-{}", kFileName, stamp, n));
    // The no-replace flag makes the check and the rename one step, so a file created in between is
    // not overwritten.
    if (renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno == ENOENT) return {};
    if (errno != EEXIST) return std::unexpected(os_error_text(errno));
  }
  return std::unexpected(os_error_text(EEXIST));
}

}  // namespace

SecretStore::SecretStore(Sources sources) : sources_(std::move(sources)) {}

fs::path SecretStore::file_path() const { return sources_.data_dir() / kFileName; }

// Caller holds mutex_. The flag is set before reading, so the file is read once per store and
// later outside edits are not noticed. An unreadable file leaves the map empty and is only marked
// here; the next save moves it.
void SecretStore::load_locked() {
  if (loaded_) return;
  loaded_ = true;
  auto text = read_file(file_path(), {.follow_links = false});
  if (!text && text.error() == ENOENT) return;  // no file yet
  std::optional<std::map<std::string, std::string>> values;
  if (text) values = parse_store(*text);
  if (!values) {
    move_aside_ = true;
    return;
  }
  values_ = std::move(*values);
}

// Only a successful key is cached, so a failed id read is tried again on the next call. It has its
// own mutex because remove() calls it before taking mutex_; code in here must not take mutex_,
// since get() and set() already hold it.
std::optional<SecretKey> SecretStore::key() {
  std::lock_guard lock(key_mutex_);
  if (!key_) {
    if (auto id = sources_.machine_id()) key_ = derive_secrets_key(*id);
  }
  return key_;
}

std::expected<void, std::string> SecretStore::save_locked() {
  const fs::path file = file_path();
  const fs::path dir = file.parent_path();
  if (dir.empty()) return std::unexpected("sin carpeta de datos");
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(os_error_text(ec));
  // Must happen before the write below, which would replace the unreadable file. The mark is
  // cleared only after the move succeeds, so a failed move stops this save and is tried again by
  // the next.
  if (move_aside_) {
    if (auto moved = move_aside(file); !moved) return moved;
    move_aside_ = false;
  }

  std::string text;
  JsonWriter writer(text);
  writer.begin_object();
  for (const auto& [name, value] : values_) writer.key(name).string(value);  // the map keeps byte order
  writer.end_object();
  if (auto written = write_file_atomically(file, text, 0600); !written) return written;
  // An older version replaced the file through this fixed name; one that
  // stopped mid-save left a sealed copy behind (unlink never follows a link).
  ::unlink((dir / kOlderTempName).c_str());
  return {};
}

// A known name is settled from the map alone: a tombstone or a text that does not open answers
// nothing without asking the keyring.
std::optional<std::string> SecretStore::get(std::string_view name) {
  std::lock_guard lock(mutex_);
  load_locked();
  const std::string key_name(name);
  if (auto it = values_.find(key_name); it != values_.end()) {
    if (it->second.empty()) return std::nullopt;
    auto k = key();
    if (!k) return std::nullopt;
    return decrypt_secret(*k, it->second);
  }
  // The key comes before the keyring query, because an answer that cannot be sealed could not be
  // recorded.
  auto k = key();
  if (!k) return std::nullopt;
  KeyringAnswer answer = sources_.keyring ? sources_.keyring->lookup(name) : KeyringAnswer{};
  switch (answer.kind) {
    case KeyringAnswer::Kind::Found:
      // Even an empty password differs from a tombstone here: its sealed form is 40 characters
      // long.
      values_[key_name] = encrypt_secret(*k, answer.value);
      (void)save_locked();  // the value stays in memory when the file cannot be written
      return std::move(answer.value);
    case KeyringAnswer::Kind::NotFound:
      values_[key_name] = "";
      (void)save_locked();
      return std::nullopt;
    // Nothing is recorded, so the next get() asks the keyring again.
    case KeyringAnswer::Kind::Failed:
      break;
  }
  return std::nullopt;
}

std::expected<void, std::string> SecretStore::set(std::string_view name, std::string_view value) {
  std::lock_guard lock(mutex_);
  load_locked();
  auto k = key();
  if (!k) return std::unexpected(std::string(kNoMachineIdText));
  // The map changes before the file is written, so after a failed save this process still reads
  // the new value and the next successful save writes it.
  values_[std::string(name)] = encrypt_secret(*k, value);
  return save_locked();
}

std::expected<void, std::string> SecretStore::remove(std::string_view name) {
  if (!key()) return std::unexpected(std::string(kNoMachineIdText));
  std::lock_guard lock(mutex_);
  load_locked();
  // The entry is emptied rather than erased: get() would look up an erased name in the keyring and
  // could bring the old secret back.
  values_[std::string(name)] = "";
  return save_locked();
}

std::expected<std::string, std::string> SecretStore::device_id() {
  // A tombstone or a text that does not open also leads here to a new id.
  if (auto id = get("device")) return *id;
  std::string id = random_url_safe_token(24);
  if (auto stored = set("device", id); !stored) return std::unexpected(stored.error());
  return id;
}

namespace {

// Asks whichever keyring is installed at the time of the lookup.
class ProcessKeyring final : public Keyring {
 public:
  KeyringAnswer lookup(std::string_view account) override {
    // The local reference keeps the keyring alive during the lookup, which runs after the
    // installation mutex is released.
    std::shared_ptr<Keyring> keyring = process_keyring();
    if (!keyring) return {KeyringAnswer::Kind::Failed, {}};
    return keyring->lookup(account);
  }
};

}  // namespace

// Built on first use, which the language makes thread-safe. The sources are called later, when a
// secret is needed.
SecretStore& secret_store() {
  static SecretStore store(SecretStore::Sources{
      .data_dir = [] { return app_data_dir(); },
      .machine_id = [] { return read_machine_id(); },
      .keyring = std::make_shared<ProcessKeyring>(),
  });
  return store;
}

std::optional<std::string> secret_get(std::string_view name) { return secret_store().get(name); }

std::expected<void, std::string> secret_set(std::string_view name, std::string_view value) {
  return secret_store().set(name, value);
}

std::expected<void, std::string> secret_delete(std::string_view name) { return secret_store().remove(name); }

std::expected<std::string, std::string> device_id() { return secret_store().device_id(); }

}  // namespace kv
