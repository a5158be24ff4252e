/*
 * Keeps one shared keyring pointer behind a mutex; each caller gets its own reference, so a
 * replaced keyring lives until running lookups finish.
 */
#include "desktop/secrets/keyring.h"

#include <mutex>

namespace kv {

namespace {

std::mutex process_keyring_mutex;
std::shared_ptr<Keyring> installed_keyring;

}  // namespace

void install_process_keyring(std::shared_ptr<Keyring> keyring) {
  std::lock_guard lock(process_keyring_mutex);
  installed_keyring = std::move(keyring);
}

std::shared_ptr<Keyring> process_keyring() {
  std::lock_guard lock(process_keyring_mutex);
  return installed_keyring;
}

}  // namespace kv
