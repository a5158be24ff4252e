#pragma once
// The desktop session's Secret Service (libsecret) as the keyring of the
// secrets store (desktop/secrets/keyring.h).
#include <chrono>
#include <memory>

#include "desktop/secrets/keyring.h"

namespace kv {

std::unique_ptr<Keyring> make_desktop_keyring(std::chrono::milliseconds timeout = std::chrono::seconds(3));

}  // namespace kv
