#pragma once
// The encrypted store of the application's few secrets (account refresh
// tokens, the relay bridge's link token, the installation id): secrets.json in
// the data folder, a compact JSON object from secret name to sealed value
// (see sealing.h), names in byte order, readable by its owner only.
//
// The empty text as a stored value is a tombstone: the name reads as absent
// and the keyring is not asked again. A name the file does not know is looked
// up once in the desktop keyring (the older store) and copied into the file.
// Values never reach a log or an error text.
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/secrets/keyring.h"
#include "desktop/secrets/sealing.h"

namespace kv {

inline constexpr std::string_view kNoMachineIdText = "no pude leer el identificador de este Mac";

class SecretStore {
 public:
  struct Sources {
    // The data folder holding secrets.json.
    std::function<std::filesystem::path()> data_dir;
    // This machine's id; nothing when it cannot be read (asked again later).
    std::function<std::optional<std::string>()> machine_id;
    std::shared_ptr<Keyring> keyring;
  };

  explicit SecretStore(Sources sources);

  // All four are safe from any thread; each holds the store's one lock from
  // start to answer, the keyring query and the file write included.
  std::optional<std::string> get(std::string_view name);
  std::expected<void, std::string> set(std::string_view name, std::string_view value);
  std::expected<void, std::string> remove(std::string_view name);
  std::expected<std::string, std::string> device_id();

  std::filesystem::path file_path() const;

 private:
  void load_locked();
  std::optional<SecretKey> key();
  std::expected<void, std::string> save_locked();

  Sources sources_;
  std::mutex mutex_;
  bool loaded_ = false;
  bool move_aside_ = false;  // secrets.json could not be read: keep it before replacing it
  std::map<std::string, std::string> values_;
  std::mutex key_mutex_;
  std::optional<SecretKey> key_;
};

// The process-wide store: secrets.json in app_data_dir(), the machine id of
// read_machine_id(), the desktop keyring.
SecretStore& secret_store();

std::optional<std::string> secret_get(std::string_view name);
std::expected<void, std::string> secret_set(std::string_view name, std::string_view value);
std::expected<void, std::string> secret_delete(std::string_view name);
// The installation id: the secret "device", made (24 random bytes, URL-safe
// Base64 without padding) and stored when there is none.
std::expected<std::string, std::string> device_id();

}  // namespace kv
